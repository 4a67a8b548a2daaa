// webdriver.cpp - headless Chromium through chromedriver, and a loopback HTTP client.
#include "webdriver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

// Runs a headless Chromium for tests by speaking WebDriver's JSON over HTTP to a chromedriver
// child process. Start picks a port, spawns the child, waits until it answers and opens a session;
// later browser calls put that session's id in their paths, so they need a successful Start first.
// Requests go through Command to HttpRequest, which opens a fresh connection per call, and
// JsonString picks the wanted field out of the reply by text search rather than by parsing.
// HttpRequest also works without a browser.
extern char** environ;

namespace {

constexpr char kChromium[] = "/usr/bin/chromium", kChromeDriver[] = "/usr/bin/chromedriver";
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";  // WebDriver's name for an element reference

struct Socket {  // closes on every path
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Only dotted IPv4 gets past inet_pton, hence the mapping of "localhost". The descriptor lands in
// the caller's Socket before connecting, so a failed connect closes it too.
bool Connect(const std::string& host, int port, Socket* socket) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &address.sin_addr) != 1) return false;
  socket->fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Limits each recv to 120 seconds, not the whole reply; a recv that times out ends HttpRequest's
  // read loop.
  timeval timeout{120, 0};
  ::setsockopt(socket->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return ::connect(socket->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The socket
// closes on return, which frees the port for chromedriver. 0 means failure.
int FreeLoopbackPort() {
  Socket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

std::string JsonQuote(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

void AppendUtf8(unsigned code, std::string* out) {
  if (code < 0x80) {
    out->push_back(char(code));
  } else if (code < 0x800) {
    out->push_back(char(0xC0 | (code >> 6)));
    out->push_back(char(0x80 | (code & 0x3F)));
  } else {
    out->push_back(char(0xE0 | (code >> 12)));
    out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(char(0x80 | (code & 0x3F)));
  }
}

}  // namespace

HttpReply HttpRequest(const std::string& host, int port, const std::string& method, const std::string& path,
                      const std::string& body, const std::string& content_type) {
  HttpReply reply;
  Socket socket;
  if (!Connect(host, port, &socket)) return reply;
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!content_type.empty()) request += "Content-Type: " + content_type + "\r\n";
  request += "\r\n" + body;
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would kill the test process. A partial send counts as no answer.
  if (::send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return reply;
  // chromedriver keeps the connection open: the reply ends at its Content-Length, or else where the server closes.
  std::string response;
  char buffer[65536];
  size_t head_end = std::string::npos, length = std::string::npos;
  // The size test comes before recv, so a complete reply is not followed by a read that would
  // block on the open connection. With head_end 80 and length 20, reading stops at 104 bytes.
  for (ssize_t n; (length == std::string::npos || response.size() < head_end + 4 + length) &&
                  (n = ::recv(socket.fd, buffer, sizeof buffer, 0)) > 0;) {
    response.append(buffer, size_t(n));
    // The head is parsed once. Until then the whole response is searched again, so a blank line
    // split between two reads is still found.
    if (head_end != std::string::npos || (head_end = response.find("\r\n\r\n")) == std::string::npos) continue;
    std::smatch m;
    // The match refers into this string, so it has to be a named variable that outlives the use of
    // m.
    const std::string head = response.substr(0, head_end);
    if (std::regex_search(head, m, std::regex("\r\ncontent-length: *([0-9]+)", std::regex::icase)))
      length = std::stoul(m[1]);
  }
  if (response.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos) return reply;
  // "HTTP/1.1 200 OK" gives 200. Without a space, npos + 1 wraps to 0 and atoi yields 0 from the
  // leading "H".
  reply.status = std::atoi(response.c_str() + response.find(' ') + 1);
  reply.headers = response.substr(0, head_end);
  reply.body = response.substr(head_end + 4);
  return reply;
}

// Finds the key at whatever depth it first appears. The 2 added to its size covers its quotes: in
// {"value":"a"} the key is at 1, the search resumes at 8 and stops on the quote at 9. A null,
// number or object gives an empty string.
std::string JsonString(const std::string& json, const std::string& key) {
  size_t at = json.find(JsonQuote(key));
  if (at == std::string::npos) return {};
  at = json.find_first_not_of(" \t\r\n:", at + key.size() + 2);
  if (at == std::string::npos || json[at] != '"') return {};
  std::string value;
  for (++at; at < json.size() && json[at] != '"'; ++at) {
    if (json[at] != '\\' || at + 1 >= json.size()) {
      value += json[at];
      continue;
    }
    const char escaped = json[++at];
    if (escaped == 'u' && at + 4 < json.size()) {
      AppendUtf8(unsigned(std::stoul(json.substr(at + 1, 4), nullptr, 16)), &value);
      // Moves to the last hex digit; the loop's own increment then steps past it.
      at += 4;
    } else {
      value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
    }
  }
  return value;
}

std::string BrowserUnavailable() {
  if (::access(kChromium, X_OK) != 0) return "chromium is not installed";
  if (::access(kChromeDriver, X_OK) != 0) return "chromedriver is not installed (chromium-driver)";
  return {};
}

Browser::~Browser() {
  // The session has to end while chromedriver still runs to take the request.
  if (!session_.empty()) Command("DELETE", "/session/" + session_);
  // The guard matters: kill with -1 would signal every process this one may signal. Below, waitpid
  // reaps the child, so it has exited before dir_, with its log and profile, is destroyed.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool Browser::Start(std::string* error) {
  port_ = FreeLoopbackPort();
  const std::string port_arg = "--port=" + std::to_string(port_), log = dir_.File("chromedriver.log");
  char* argv[] = {const_cast<char*>(kChromeDriver), const_cast<char*>(port_arg.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added, so standard error joins the log only because descriptor 1
  // was opened on it first.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawn(&pid_, kChromeDriver, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawn leaves the pid unspecified on failure; -1 keeps the destructor from signalling
    // it.
    pid_ = -1;
    *error = "cannot start chromedriver";
    return false;
  }
  // A refused connection gives status 0, so this polls through chromedriver's startup, with at
  // most ten seconds of pauses. If it never answers, the session request below fails and supplies
  // the error.
  for (int i = 0; i < 100 && Command("GET", "/status").status != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string args;
  for (const char* arg : {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--ignore-certificate-errors"})
    args += JsonQuote(arg) + ",";
  // Last in the list because it adds no comma, which keeps the JSON array valid.
  args += JsonQuote("--user-data-dir=" + dir_.File("profile"));
  const HttpReply session = Command(
      "POST", "/session",
      R"({"capabilities":{"alwaysMatch":{"browserName":"chrome","goog:chromeOptions":{"binary":)" +
          JsonQuote(kChromium) + R"(,"args":[)" + args + "]}}}}");
  session_ = JsonString(session.body, "sessionId");
  if (session_.empty()) *error = "no browser session: " + session.body + ReadFile(log);
  return !session_.empty();
}

// A POST without arguments, such as a click, still sends the default "{}", since WebDriver expects
// a JSON object there. Other methods send no body.
HttpReply Browser::Command(const std::string& method, const std::string& path, const std::string& body) const {
  return HttpRequest("127.0.0.1", port_, method, path, method == "POST" ? body : "",
                     method == "POST" ? "application/json" : "");
}

bool Browser::Open(const std::string& url, std::string* error) {
  const HttpReply reply = Command("POST", "/session/" + session_ + "/url", "{\"url\":" + JsonQuote(url) + "}");
  if (reply.status == 200) return true;
  *error = JsonString(reply.body, "message");
  return false;
}

std::string Browser::Url() { return JsonString(Command("GET", "/session/" + session_ + "/url").body, "value"); }

std::string Browser::Source() {
  return JsonString(Command("GET", "/session/" + session_ + "/source").body, "value");
}

// Fetches the source afresh on each of up to 100 tries; a failed fetch reads as empty and is
// simply tried again.
bool Browser::WaitForText(const std::string& text) {
  for (int i = 0; i < 100; ++i) {
    if (Source().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The selector travels as arguments[0], so it needs no quoting inside the script. Scripts must
// return a string, because JsonString gives nothing for other types.
std::string Browser::Script(const std::string& script, const std::string& selector) {
  const HttpReply reply = Command("POST", "/session/" + session_ + "/execute/sync",
                                  "{\"script\":" + JsonQuote(script) + ",\"args\":[" + JsonQuote(selector) + "]}");
  return JsonString(reply.body, "value");
}

std::vector<std::string> Browser::Values(const std::string& selector) {
  // A newline ends each value, so getline keeps an empty last one: "a" and "" arrive as "a\n\n"
  // and give two entries. No match gives no entries, while an element without a value, such as a
  // link, gives an empty one.
  const std::string joined = Script(
      "const all = Array.from(document.querySelectorAll(arguments[0]));"
      "return all.length ? all.map(e => e.value).join('\\n') + '\\n' : '';",
      selector);
  std::vector<std::string> values;
  std::istringstream lines(joined);
  for (std::string line; std::getline(lines, line);) values.push_back(line);
  return values;
}

// Options carry "selected", checkboxes and radio buttons "checked". String() makes the boolean
// readable to Script.
bool Browser::Selected(const std::string& selector) {
  return Script("const e = document.querySelector(arguments[0]);"
                "return String(e !== null && (e.selected === true || e.checked === true));",
                selector) == "true";
}

// WebDriver clicks by element reference, so the selector is first resolved to one. Looking it up
// on each call avoids holding a reference from an earlier page.
bool Browser::Click(const std::string& selector, std::string* error) {
  const HttpReply found = Command("POST", "/session/" + session_ + "/element",
                                  "{\"using\":\"css selector\",\"value\":" + JsonQuote(selector) + "}");
  const std::string element = JsonString(found.body, kElementKey);
  if (element.empty()) {
    *error = selector + ": " + JsonString(found.body, "message");
    return false;
  }
  const HttpReply clicked = Command("POST", "/session/" + session_ + "/element/" + element + "/click");
  if (clicked.status == 200) return true;
  *error = selector + ": " + JsonString(clicked.body, "message");
  return false;
}
