// Secrets are masked in logged texts, every other character kept.
#include <gtest/gtest.h>

#include "Launcher/Core/SecretMask.h"

namespace {

TEST(MaskSecrets, MasksTheValuesOfSecretNames) {
  const std::pair<const char*, const char*> cases[] = {
      // the QQ hall's pairs
      {"ID=1,Key=k2,PROCPARA=3,pfkey=pf", "ID=1,Key=***,PROCPARA=3,pfkey=***"},
      {"PID=7,OPENKEY=abc", "PID=7,OPENKEY=***"},
      {"ID = 1, Key = k2, token : t", "ID = 1, Key = ***, token : ***"},
      // 360's pairs
      {"uid:u auth_key:AK extraInfo:x", "uid:u auth_key:*** extraInfo:x"},
      // query strings and report bodies
      {"game=g1&pc=769&type=404&sign=0123abcd", "game=g1&pc=769&type=404&sign=***"},
      {"http://r/p?game=g&key=k1", "http://r/p?game=g&key=***"},
      {"a=1&token=t&b=2", "a=1&token=***&b=2"},
      // the web login text of channels 4 and 6 signs with "flag"
      {"uid=u&fcm=1&flag=F1&token=t", "uid=u&fcm=1&flag=***&token=***"},
      // JSON (the Lenovo command line and answer)
      {R"({"code":0,"st":"s3cr"})", R"({"code":0,"st":"***"})"},
      {R"("{\"code\":0,\"st\":\"s3cr\"}")", R"("{\"code\":0,\"st\":\"***\"}")"},
      {R"({"params":{"token": "t\"x","sign":"s","uid":"7"}})", R"({"params":{"token": "***","sign":"***","uid":"7"}})"},
      // options and the client's switches
      {"--winid=3 --clientToken=C:\\a_b.exe --token=T", "--winid=3 --clientToken=*** --token=***"},
      {"-OPENID o -OPENKEY k -PROCPARA p -PFKEY f -SN 0", "-OPENID o -OPENKEY *** -PROCPARA p -PFKEY *** -SN 0"},
      {"-USERNAME u -TK  -SIGN s -AUTH a", "-USERNAME u -TK  -SIGN *** -AUTH ***"},
      // Quoted values are one argument each, blanks, quotes and all.
      {R"(-TK "t o k" -SIGN "s\" -GSIP x" -SN 0)", R"(-TK *** -SIGN *** -SN 0)"},
      {R"(-USERNAME "" -TK "" -SIGN s)", R"(-USERNAME "" -TK *** -SIGN ***)"},
      // the 360 report's application key, in its address and its body
      {"appKey=a&case_key=c", "appKey=***&case_key=c"},
      {R"(data={"log_src":"client","appkey":"AK","uid":"u"})", R"(data={"log_src":"client","appkey":"***","uid":"u"})"},
      // names only count whole
      {"case_key=c&monkey=m&stx=1&first=2&appkeys=z&myappkey=y", "case_key=c&monkey=m&stx=1&first=2&appkeys=z&myappkey=y"},
      {"no secrets, just text: sign here", "no secrets, just text: sign here"},
      {"token=", "token="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MaskSecrets(std::string(in)), out) << in;
}

TEST(MaskSecrets, WideTextsToo) {
  EXPECT_EQ(MaskSecrets(std::wstring(L"-PF 0 -CH 0 -OPENID 中 -OPENKEY 钥 -PROCPARA p")),
            L"-PF 0 -CH 0 -OPENID 中 -OPENKEY *** -PROCPARA p");
}

}  // namespace
