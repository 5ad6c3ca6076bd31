// The readers of the channel platforms' login texts.
#include <gtest/gtest.h>

#include "Launcher/Core/ChannelParams.h"
#include "Launcher/Channels/ChannelFamilies.h"
#include "Platform/System/Text.h"

namespace {

// Checks the functions that pull login values out of channel command lines and web replies, mostly
// as tables of input and expected output run in a loop. The plain text readers come first, then
// the parsers that fill an SChannelLogin and the builders of web addresses, then ApplyWebLogin,
// which spreads one reply over different fields by channel. The ANSI character set is state shared
// between the tests, so a test that sets it puts the empty name back at its end.
struct CmdParamCase {
  const char* text;
  const char* name;
  const char* separator;
  // Ends the value. Without one after the value, the value runs to the end of the text, as the 2
  // in "xuid:1 uid:2" does.
  const char* terminator;
  const char* expected;
};

// A name counts when no letter or digit stands before it and the separator follows it directly.
// The value is cut at the terminator first and trimmed after that: "a= 1 &b=2" gives "1", but
// "uid: 6" with a blank as terminator gives nothing. Only the first separator splits, so
// "name=a=b&c" gives "a=b".
TEST(GetCmdParam, ReadsNamedValues) {
  const CmdParamCase cases[] = {
      {"xuid:1 uid:2", "uid", ":", " ", "2"},
      {"auid:5 uid:6", "uid", ":", " ", "6"},          // a name inside a word does not count
      {"uid: 6", "uid", ":", " ", ""},                 // the blank after ':' already ends it
      {"uid=3&x=4", "uid", "=", "&", "3"},
      {"a= 1 &b=2", "a", "=", "&", "1"},               // trimmed
      {"b=2&a=\t7", "a", "=", "&", "7"},
      {"_uid:9", "uid", ":", " ", "9"},                // only letters and digits block a name
      {"uidx:1 uid:2", "uid", ":", " ", "2"},          // not followed by the separator
      {"uid:", "uid", ":", " ", ""},
      {"name=a=b&c", "name", "=", "&", "a=b"},
      {"nothing here", "uid", ":", " ", ""},
      {"--winid=7 --token=t", "--token", "=", " ", "t"},
      {"uid uid x:1 uid-:2 uid:3", "uid", ":", " ", "3"},  // separators elsewhere do not count
  };
  // The same answers whether characters are one byte or may be two.
  for (const char* charset : {"", "GBK"}) {
    Platform::SetAnsiCharset(charset);
    for (const auto& c : cases)
      EXPECT_EQ(GetCmdParam(c.text, c.name, c.separator, c.terminator), c.expected)
          << c.text << " / " << c.name << " / " << charset;
  }
  Platform::SetAnsiCharset("");
}

// A lead byte takes the next byte with it, even a blank or a ':'. In "uid:a\x81 b c" the first
// blank belongs to 0x81, so the value ends at the second one and is "a\x81 b". In "xuid:1
// \x81uid:2 uid:3" the word rule refuses the first match and the character boundary the second,
// which leaves 3.
TEST(GetCmdParam, StepsOverDoubleByteCharacters) {
  Platform::SetAnsiCharset("GBK");
  // 0x81 0x75 is one GBK character whose trail byte reads as 'u'.
  EXPECT_EQ(GetCmdParam("\x81uid:5 uid:6", "uid", ":", " "), "6");
  // The search goes on after a refused match, and the separator and the
  // terminator are only found on character boundaries too.
  const CmdParamCase cases[] = {
      {"xuid:1 \x81uid:2 uid:3", "uid", ":", " ", "3"},
      {"uid:a\x81 b c", "uid", ":", " ", "a\x81 b"},
      {"uid\x81:x uid:y", "uid", ":", " ", "y"},
      {"\x81\x30\x81\x30uid=4&s=5", "s", "=", "&", "5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetCmdParam(c.text, c.name, c.separator, c.terminator), c.expected) << c.text;
  // Under UTF-8 the byte 0x81 does not swallow the 'u' after it, and it is no letter or digit, so
  // the first uid now counts.
  Platform::SetAnsiCharset("UTF-8");
  EXPECT_EQ(GetCmdParam("\x81uid:5 uid:6", "uid", ":", " "), "5");
  Platform::SetAnsiCharset("");
}

// The order of the text decides: "ModelID=m,ID=1" gives "m" for ID, while a text with ID in front
// gives its own value. A missing name and a name without '=' both give an empty result.
TEST(GetTencentParam, FirstOccurrenceWithoutWordRule) {
  const struct {
    const char* text;
    const char* name;
    const char* expected;
  } cases[] = {
      {"PID=7,ID=9", "ID", "7"},  // the first match is inside "PID"
      {"ID=1,Key=2,PROCPARA=3", "Key", "2"},
      {"ID= 1 ,Key=2", "ID", "1"},
      {"ID=1", "Key", ""},
      {"ID", "ID", ""},
      {"ModelID=m,ID=1", "ID", "m"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetTencentParam(c.text, c.name), c.expected) << c.text;
}

// A '%' with two hex digits of either case becomes one byte. Any other '%' stays as written, and
// '+' is not turned into a blank.
TEST(UrlDecode, DecodesPercentBytesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b", "a b"}, {"%e4%B8%AD", "\xe4\xb8\xad"}, {"100%", "100%"}, {"%4", "%4"},
      {"%zz1", "%zz1"}, {"a+b", "a+b"},   {"%2B", "+"},   {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlDecode(in), out) << in;
}

// The three UTF-8 bytes become the two GBK bytes of the same character. 0xFF cannot occur in
// UTF-8, so that input gives an empty text rather than a partial one.
TEST(Utf8ToAnsi, ConvertsToTheAnsiCharsetOrGivesEmpty) {
  Platform::SetAnsiCharset("GBK");
  EXPECT_EQ(Utf8ToAnsi("\xe4\xb8\xad"), "\xd6\xd0");  // 中
  EXPECT_EQ(Utf8ToAnsi("\xff\xfe"), "");
  Platform::SetAnsiCharset("");
}

// ID, Key and PROCPARA must all be there with a value; "Key=" fails like a missing key. A given
// PID must match the channel by its leading number, so "5x" passes on channel 5 and is stored as
// written, while 7 is refused.
TEST(ParseTencentCmdLine, RequiredPairsAndPid) {
  const struct {
    const char* cmdLine;
    int32_t channel;
    bool ok;
    const char* pid;
  } cases[] = {
      {"ID=1,Key=2,PROCPARA=3", 0, true, "0"},  // no PID: the channel number
      {"ID=1,Key=2,PROCPARA=3", 4, true, "4"},
      {"ID=1,Key=2,PROCPARA=3,PID=7", 5, false, "7"},
      {"ID=1,Key=2,PROCPARA=3,PID=5", 5, true, "5"},
      {"ID=1,Key=2,PROCPARA=3,PID=5x", 5, true, "5x"},
      {"ID=1,Key=2", 0, false, ""},
      {"ID=1,Key=,PROCPARA=3", 0, false, ""},
      {"", 0, false, ""},
  };
  for (const auto& c : cases) {
    // A new record for each row, so that a value left by an earlier row cannot satisfy a later
    // one.
    SChannelLogin login;
    EXPECT_EQ(ParseTencentCmdLine(c.cmdLine, c.channel, login), c.ok) << c.cmdLine;
    // The record is compared only after a successful parse; the pid in a failing row, such as the
    // 7 on channel 5, is not checked.
    if (c.ok) {
      EXPECT_EQ(login.Pid, c.pid) << c.cmdLine;
      EXPECT_EQ(login.OpenId, "1");
    }
  }
  SChannelLogin login;
  ASSERT_TRUE(ParseTencentCmdLine("ID=o,Key=k,PROCPARA=p,ModelID=m,pfkey=f", 0, login));
  EXPECT_EQ(login.OpenKey, "k");
  EXPECT_EQ(login.ProcPara, "p");
  EXPECT_EQ(login.ModelId, "m");
  EXPECT_EQ(login.PfKey, "f");
}

// This channel's uid goes to UserName, not to Uid. The unrelated "-x" in front does not disturb
// the search.
TEST(ParseCmdLine360, ReadsBlankSeparatedPairs) {
  SChannelLogin login;
  ParseCmdLine360("-x uid:u1 auth_key:ak extraInfo:e", login);
  EXPECT_EQ(login.UserName, "u1");
  EXPECT_EQ(login.AuthKey, "ak");
  EXPECT_EQ(login.ExtraInfo, "e");
}

// The argument is a JSON object in outer quotes with its inner quotes escaped. Code must be the
// integer 0, so the string "0" is BadCode; st must be a string but may be empty. "[1]" is valid
// JSON yet no object, hence NotJson.
TEST(ParseLenovoCmdLine, CodeAndStChecks) {
  const struct {
    const char* cmdLine;
    ELenovoCmdLine result;
    const char* st;
  } cases[] = {
      {R"("{\"code\":0,\"st\":\"abc\"}")", ELenovoCmdLine::Ok, "abc"},
      {R"("{\"code\":0,\"st\":\"\"}")", ELenovoCmdLine::Ok, ""},
      {R"("{\"code\":1,\"st\":\"abc\"}")", ELenovoCmdLine::BadCode, ""},
      {R"("{\"code\":\"0\",\"st\":\"abc\"}")", ELenovoCmdLine::BadCode, ""},
      // Integers beyond the signed 64-bit range are other codes, not a throw.
      {R"("{\"code\":18446744073709551615,\"st\":\"abc\"}")", ELenovoCmdLine::BadCode, ""},
      {R"("{\"code\":9223372036854775808,\"st\":\"abc\"}")", ELenovoCmdLine::BadCode, ""},
      {R"("{\"code\":0}")", ELenovoCmdLine::BadSt, ""},
      {R"("{\"code\":0,\"st\":5}")", ELenovoCmdLine::BadSt, ""},
      {R"("{not json}")", ELenovoCmdLine::NotJson, ""},
      {R"("[1]")", ELenovoCmdLine::NotJson, ""},
      {"x", ELenovoCmdLine::NotJson, ""},
  };
  for (const auto& c : cases) {
    std::string cleaned, st;
    EXPECT_EQ(ParseLenovoCmdLine(c.cmdLine, cleaned, st), c.result) << c.cmdLine;
    // On failure st must be empty, even where the text held "abc" next to a bad code.
    EXPECT_EQ(st, c.st) << c.cmdLine;
  }
  std::string cleaned, st;
  // This input ends in BadSt, and the cleaned text is filled in all the same.
  ParseLenovoCmdLine(R"("{\"code\":0}")", cleaned, st);
  EXPECT_EQ(cleaned, R"({"code":0})");  // backslashes and the outer quotes removed
}

// What stands before the first '?' is the address; the rest, later question marks included,
// becomes the body with the token appended.
TEST(BuildLenovoRequest, SplitsAtTheFirstQuestionMark) {
  std::string url, body;
  BuildLenovoRequest("http://h/u?a=1&b=2?c", "tok", url, body);
  EXPECT_EQ(url, "http://h/u");
  EXPECT_EQ(body, "a=1&b=2?c&token=tok");
  // Without a '?' the whole text goes to the body. The variables still hold the first call's
  // results, so this also shows that url is overwritten with an empty text.
  BuildLenovoRequest("http://h/u", "", url, body);
  EXPECT_EQ(url, "");
  EXPECT_EQ(body, "http://h/u&token=");
}

// The values are read from between the quotes and written in a fixed order, whatever their order
// in the command line, with s renamed to ssss. Without a pair of quotes the address comes back
// unchanged.
TEST(ChannelAddresses, NetbarQueryFragment) {
  EXPECT_EQ(BuildNetbarWebAddress("http://w/login",
                                  "x \"s=S1&fh_game_id=F&yun_game_id=Y&position_id=P&pc_mac=M&netbar_id=N\" y"),
            "http://w/login?netbar_id=N&pc_mac=M&position_id=P&yun_game_id=Y&fh_game_id=F&ssss=S1");
  EXPECT_EQ(BuildNetbarWebAddress("http://w/login", "s=S1&netbar_id=N"), "http://w/login");  // no quotes
  EXPECT_EQ(BuildNetbarWebAddress("http://w/login", "\"s=S1"), "http://w/login");           // one quote
}

// Token and source together win over clientToken; a token without a source falls back to it. The
// client token is the part of the file name between its last '_' and the '.', so "/tmp/a_b_C.zip"
// gives "C". The window id is stored in the login record as a side result.
TEST(ChannelAddresses, TokenOptions) {
  const struct {
    const char* cmdLine;
    const char* address;
    const char* winId;
  } cases[] = {
      {"--clientToken=C:\\dl\\game_ABC123.exe", "http://w?client_token=ABC123", ""},
      {"--winid=9 --token=T --source=S --clientToken=x_y.exe", "http://w?token=T&source=S", "9"},
      {"--token=T --clientToken=/tmp/a_b_C.zip", "http://w?client_token=C", ""},
      {"--clientToken=C:\\dl_x\\game.exe", "http://w", ""},  // no '_' in the file name
      {"--clientToken=game.v_1", "http://w", ""},           // '_' after the '.'
      {"no options", "http://w", ""},
      {"a -", "http://w", ""},
  };
  for (const auto& c : cases) {
    SChannelLogin login;
    EXPECT_EQ(BuildTokenWebAddress("http://w", c.cmdLine, login), c.address) << c.cmdLine;
    EXPECT_EQ(login.WinId, c.winId) << c.cmdLine;
  }
}

// Channels 2 and 5 take UserName from username and Sign from sign; channels 4 and 6 take them from
// uid and flag.
TEST(ApplyWebLogin, TakesEachChannelsValues) {
  const std::string text =
      "uid=a%20b&username=u%E4%B8%AD&time=T&server_id=S&fcm=1&type=V&expired=E&flag=FL&sign=SG&token=TK"
      "&vip_level=3&bind_mobile=1";
  Platform::SetAnsiCharset("UTF-8");
  SChannelLogin c2, c4, c5, c6, other, wrongPlatform;
  ApplyWebLogin(text, 1, 2, c2);
  EXPECT_EQ(c2.UserName, "u\xe4\xb8\xad");
  EXPECT_EQ(c2.Uid, "a%20b");
  EXPECT_EQ(c2.LoginTime, "T");
  EXPECT_EQ(c2.Token, "TK");
  EXPECT_EQ(c2.Sign, "SG");
  ApplyWebLogin(text, 1, 4, c4);
  // The raw uid, username, time, server_id, fcm, type and expired joined in that order: a%20b,
  // u%E4%B8%AD, T, S, 1, V, E.
  EXPECT_EQ(c4.Token, "a%20bu%E4%B8%ADTS1VE");  // undecoded, no separators
  EXPECT_EQ(c4.UserName, "a b");
  EXPECT_EQ(c4.Sign, "FL");
  EXPECT_EQ(c4.AccountType, "V");
  EXPECT_EQ(c4.Expired, "E");
  ApplyWebLogin(text, 1, 5, c5);
  EXPECT_EQ(c5.UserName, "u\xe4\xb8\xad");
  EXPECT_EQ(c5.Sign, "SG");
  ApplyWebLogin(text, 1, 6, c6);
  EXPECT_EQ(c6.UserName, "a b");
  EXPECT_EQ(c6.Sign, "FL");
  EXPECT_EQ(c6.Token, "TK");
  EXPECT_EQ(c6.VipLevel, "3");
  EXPECT_EQ(c6.BindMobile, "1");
  // Channel 1 has no values to take, and platform 2 is refused although its channel number is 2.
  ApplyWebLogin(text, 1, 1, other);
  ApplyWebLogin(text, 2, 2, wrongPlatform);
  EXPECT_TRUE(other.UserName.empty() && other.Token.empty());
  EXPECT_TRUE(wrongPlatform.UserName.empty());
  Platform::SetAnsiCharset("");
}

// Reading stops at the first character that is no digit, and a number out of range is held at the
// nearest 32-bit limit. No digits give 0, which a caller cannot tell from a real 0.
TEST(LeadingNumber, ReadsLikeAtoiWithoutOverflow) {
  const std::pair<const char*, int32_t> cases[] = {
      {"12abc", 12}, {"abc", 0}, {" -1", -1}, {"", 0}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
  for (const auto& [text, value] : cases) EXPECT_EQ(LeadingNumber(text), value) << text;
}

}  // namespace
