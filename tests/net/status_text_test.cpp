#include <gtest/gtest.h>

#include "net/http_client.h"

using namespace crest;

TEST(StatusText, ReasonPhrases) {
  struct Case {
    unsigned status;
    const char* text;
  } cases[] = {
      {100, "100 Continue"},
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {226, "226 IM Used"},
      {308, "308 Permanent Redirect"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {420, "420 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::status_text(c.status), c.text);
}

TEST(StatusText, StatusErrors) {
  EXPECT_EQ(net::status_error_text(404, "https://h/v1/x?y=1"),
            "HTTP status client error (404 Not Found) for url (https://h/v1/x?y=1)");
  EXPECT_EQ(net::status_error_text(499, "u"), "HTTP status client error (499 <unknown status code>) for url (u)");
  EXPECT_EQ(net::status_error_text(500, "u"), "HTTP status server error (500 Internal Server Error) for url (u)");
  EXPECT_EQ(net::status_error_text(599, "u"), "HTTP status server error (599 <unknown status code>) for url (u)");
}
