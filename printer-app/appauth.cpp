// appauth.cpp - the Printer Application's authorization: open printing, PAM logins for the rest.
#include "appauth.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// HTTP Basic credentials, wiped when they go.
class Credentials {
 public:
  // Decodes an "Authorization: Basic ..." field; false for any other or a malformed one.
  bool Read(const char* authorization) {
    constexpr char kBasic[] = "Basic ";
    constexpr size_t kBasicLength = sizeof kBasic - 1;
    if (authorization == nullptr || strncasecmp(authorization, kBasic, kBasicLength) != 0) return false;
    const char* encoded = authorization + kBasicLength;
    decoded_.assign(std::strlen(encoded) + 1, '\0');  // decoded base64 is shorter, and ends with a NUL
    int length = static_cast<int>(decoded_.size());
    if (httpDecode64_2(decoded_.data(), &length, encoded) == nullptr || length < 0) return false;
    const auto end = decoded_.begin() + std::min<ptrdiff_t>(length, static_cast<ptrdiff_t>(decoded_.size()) - 1);
    const auto colon = std::find(decoded_.begin(), end, ':');
    if (colon == decoded_.begin() || colon == end) return false;
    *colon = '\0';  // the user's name ends here, the password where the decoded text ends
    *end = '\0';
    password_ = static_cast<size_t>(colon - decoded_.begin()) + 1;
    return true;
  }
  ~Credentials() {
    if (!decoded_.empty()) explicit_bzero(decoded_.data(), decoded_.size());
  }

  const char* user() const { return decoded_.data(); }
  const char* password() const { return decoded_.data() + password_; }

 private:
  std::vector<char> decoded_;
  size_t password_ = 0;  // where the password starts
};

// PAM's questions: the user's name and password, nothing else.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  const auto* credentials = static_cast<const Credentials*>(data);
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* answer = nullptr;
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) answer = credentials->password();
    else if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) answer = credentials->user();
    if (answer != nullptr && (answers[i].resp = ::strdup(answer)) == nullptr) {
      for (int j = 0; j < i; ++j) {
        if (answers[j].resp != nullptr) explicit_bzero(answers[j].resp, std::strlen(answers[j].resp));
        std::free(answers[j].resp);
      }
      std::free(answers);
      return PAM_BUF_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

// True when PAM accepts the credentials and the account, for a client at `host`.
bool PamAccepts(const std::string& service, const Credentials& credentials, const char* host) {
  const pam_conv conversation = {Converse, const_cast<Credentials*>(&credentials)};
  pam_handle_t* pam = nullptr;
  if (pam_start(service.c_str(), credentials.user(), &conversation, &pam) != PAM_SUCCESS) return false;
  int status = host != nullptr ? pam_set_item(pam, PAM_RHOST, host) : PAM_SUCCESS;
  if (status == PAM_SUCCESS) status = pam_authenticate(pam, PAM_SILENT);
  if (status == PAM_SUCCESS) status = pam_acct_mgmt(pam, PAM_SILENT);
  pam_end(pam, status);
  return status == PAM_SUCCESS;
}

// True when `user` belongs to the group `group_id`, as its primary group or another.
bool InGroup(const char* user, gid_t group_id) {
  passwd entry{}, *found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  if (entry.pw_gid == group_id) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(user, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(user, entry.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<size_t>(count));
  return std::find(groups.begin(), groups.end(), group_id) != groups.end();
}

// True for the IPP operations that every client may send: those that print a job and those that read what the
// printer and its jobs are doing. Every other operation, and every web page that asks, needs a login.
bool OperationIsOpen(ipp_op_t operation) {
  static constexpr ipp_op_t kOpen[] = {
      IPP_OP_PRINT_JOB,           IPP_OP_VALIDATE_JOB,
      IPP_OP_CREATE_JOB,          IPP_OP_SEND_DOCUMENT,
      IPP_OP_CLOSE_JOB,           IPP_OP_VALIDATE_DOCUMENT,
      IPP_OP_GET_JOBS,            IPP_OP_GET_JOB_ATTRIBUTES,
      IPP_OP_GET_DOCUMENTS,       IPP_OP_GET_DOCUMENT_ATTRIBUTES,
      IPP_OP_GET_PRINTERS,        IPP_OP_GET_PRINTER_ATTRIBUTES,
      IPP_OP_GET_SYSTEM_ATTRIBUTES, IPP_OP_GET_PRINTER_SUPPORTED_VALUES,
      IPP_OP_CREATE_JOB_SUBSCRIPTIONS, IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS,
      IPP_OP_GET_SUBSCRIPTIONS,   IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES,
      IPP_OP_GET_NOTIFICATIONS,
  };
  return std::find(std::begin(kOpen), std::end(kOpen), operation) != std::end(kOpen);
}

// True when `group` names a group, as PAPPL's web pages store them ("none" for no group).
bool IsGroup(const char* group) { return group != nullptr && *group != '\0' && std::strcmp(group, "none") != 0; }

// True when PAPPL checks the client against the print group that an administrator set for the client's printer:
// printing is then for that group's members, who log in.
bool ChecksPrintGroup(pappl_client_t* client, const char* group) {
  pappl_printer_t* printer = papplClientGetPrinter(client);
  char print_group[256];
  return printer != nullptr && IsGroup(group) &&
         papplPrinterGetPrintGroup(printer, print_group, sizeof print_group) != nullptr &&
         std::strcmp(print_group, group) == 0;
}

// PAPPL asks this of every client beyond this host that wants to print or change anything; `group` is the group
// the request needs (the admin or print group), or none. For a printing operation PAPPL may ask again with the
// admin group when the client is not the job's owner by its login (Send-Document, Close-Job): such operations
// stay open to whoever may print.
http_status_t Authorize(pappl_client_t* client, const char* group, gid_t group_id, void* data) {
  if (papplClientGetRequest(client) != nullptr && OperationIsOpen(papplClientGetOperation(client)) &&
      !ChecksPrintGroup(client, group))
    return HTTP_STATUS_CONTINUE;
  Credentials credentials;
  if (!credentials.Read(httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION)))
    return HTTP_STATUS_UNAUTHORIZED;
  const auto* service = static_cast<const std::string*>(data);
  if (!PamAccepts(*service, credentials, papplClientGetHostName(client))) {
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Login of \"%s\" refused.", credentials.user());
    return HTTP_STATUS_UNAUTHORIZED;
  }
  if (IsGroup(group) && !InGroup(credentials.user(), group_id)) {
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "\"%s\" is not in the group \"%s\".", credentials.user(), group);
    return HTTP_STATUS_FORBIDDEN;
  }
  papplClientSetUsername(client, credentials.user());
  return HTTP_STATUS_CONTINUE;
}

}  // namespace

void AppSetUpAuthorization(pappl_system_t* system, const std::string& pam_service) {
  papplSystemSetAuthCallback(system, "Basic", Authorize, const_cast<std::string*>(&pam_service));
}
