// webdriver.h - a real browser for tests: headless Chromium driven through chromedriver (W3C WebDriver, plain HTTP
// and JSON over loopback), and the small HTTP client that speaks to it.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "fixtures.h"

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string headers, body;
};

// One HTTP/1.1 request to an IPv4 `host` (dotted or "localhost"); the connection closes after the reply.
HttpReply HttpRequest(const std::string& host, int port, const std::string& method, const std::string& path,
                      const std::string& body = "", const std::string& content_type = "");

// The string value of the first `"key":` in `json`, unescaped; empty when there is none.
std::string JsonString(const std::string& json, const std::string& key);

// Why a browser cannot be run here (chromium or chromedriver missing), or empty.
std::string BrowserUnavailable();

class Browser {
 public:
  Browser() = default;
  ~Browser();  // ends the session and stops chromedriver by its process id
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts chromedriver and a headless Chromium session with an empty profile. False with `error`.
  bool Start(std::string* error);

  // Loads `url` and waits for the page. False with `error` (WebDriver's message).
  bool Open(const std::string& url, std::string* error);
  std::string Url();
  std::string Source();
  // Waits (bounded) until the page's source holds `text`, as after a click that posts a form: WebDriver may
  // answer the click before the next page has loaded. False when it never does.
  bool WaitForText(const std::string& text);
  // The `value` of every element matching the CSS `selector`, in document order.
  std::vector<std::string> Values(const std::string& selector);
  // Whether the first element matching `selector` is selected or checked; false when there is none.
  bool Selected(const std::string& selector);
  // Clicks the first element matching `selector`, as a user would (an option, a checkbox, a submit button).
  bool Click(const std::string& selector, std::string* error);

 private:
  HttpReply Command(const std::string& method, const std::string& path, const std::string& body = "{}") const;
  std::string Script(const std::string& script, const std::string& selector);

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string session_;
};
