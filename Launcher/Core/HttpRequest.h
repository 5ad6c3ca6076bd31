#pragma once
// The one blocking HTTP(S) exchange of the launcher's small requests (server
// query, reports, the Lenovo user information), on the HTTP client
// (CoreBase/Net). Reentrant: every call has its own handle; call it from a
// worker thread.
// Certificates and host names of HTTPS servers are verified against the
// system's trusted certificates; only http and https addresses are fetched.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t HTTP_REQUEST_OK = 0;
constexpr int32_t HTTP_REQUEST_INIT_FAILED = 101;
constexpr int32_t HTTP_REQUEST_BAD_STATUS = 102;
constexpr int32_t HTTP_REQUEST_TOO_LARGE = 103;  // the answer is over kMaxHttpAnswerBytes
constexpr int32_t HTTP_REQUEST_TIMED_OUT = 28;  // the HTTP client's (libcurl's) time-out code

// The answers fetched here are small: the server information is one JSON
// object (well under 1 KiB), the report services answer a line, the Lenovo
// user information is a JSON object of a few fields (under 4 KiB). 1 MiB is
// hundreds of times the largest and still harmless to hold in memory; a
// larger answer is refused whole (never cut and taken as complete), so a
// server cannot make a worker hold an answer of any size.
constexpr size_t kMaxHttpAnswerBytes = size_t{1} << 20;

// isGet: GET with `params` as the query string (url + "?" + params), else POST
// with `params` as the body. `headers`: extra header lines separated by CR
// and/or LF. Each attempt may take `timeoutSeconds`; only a time-out is
// retried, up to `retryCount` more times, each time-out followed by a pause
// of `retryDelaySeconds`. The body of the final completed transfer is
// appended to `response`; `statusCode` is written when a transfer completed.
// Result: 0 (status 200), 102 (another status), 101 (no handle), 103 (an
// answer over kMaxHttpAnswerBytes: nothing of it is appended, and an error is
// logged), or the HTTP client's (libcurl's) code of the failed transfer.
int32_t HttpRequest(bool isGet, const std::string& headers, const std::string& url,
                    const std::string& params, float timeoutSeconds, std::string& response,
                    int32_t& statusCode, int32_t retryCount, float retryDelaySeconds);
