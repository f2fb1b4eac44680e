#include "google_standin.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <regex>

namespace {

// The string value of "key" in a flat JSON text, unescaped; empty when absent.
std::string JsonValue(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return {};
  const auto colon = text.find(':', at);
  const auto open = colon == std::string::npos ? colon : text.find('"', colon);
  if (open == std::string::npos) return {};
  std::string out;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
    } else if (text[i] == '"') {
      return out;
    } else {
      out.push_back(text[i]);
    }
  }
  return {};
}

std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  std::string b64(64, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, sizeof(digest));
  b64.resize(static_cast<std::size_t>(n));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b64;
}

void Json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json; charset=UTF-8");
}

bool LoopbackRedirect(const std::string& uri) {
  return uri.rfind("http://127.0.0.1:", 0) == 0 || uri.rfind("http://localhost:", 0) == 0;
}

}  // namespace

GoogleStandIn::GoogleStandIn(std::filesystem::path uploads, std::string base_url)
    : uploads_(std::move(uploads)), base_(std::move(base_url)) {
  std::filesystem::create_directories(uploads_);
}

const char* GoogleStandIn::ClientId() {
  return "000000000000-quorveldemo0standin0client0id000.apps.googleusercontent.com";
}
const char* GoogleStandIn::ClientSecret() { return "GOCSPX-quorvel0demo0standin0secret0"; }

void GoogleStandIn::Note(const httplib::Request& req) {
  std::lock_guard lock(lock_);
  calls_.push_back(req.method + " " + req.target);
}

std::string GoogleStandIn::Base(const httplib::Request& req) const {
  return base_.empty() ? "https://" + req.get_header_value("Host") : base_;
}

bool GoogleStandIn::Authorized(const httplib::Request& req) const {
  const std::string header = req.get_header_value("Authorization");
  if (header.rfind("Bearer ", 0) != 0) return false;
  std::lock_guard lock(lock_);
  return access_tokens_.count(header.substr(7)) > 0;
}

void GoogleStandIn::Register(httplib::Server& server) {
  server.Get("/o/oauth2/v2/auth", [this](const httplib::Request& req, httplib::Response& res) { Authorize(req, res); });
  server.Post("/token", [this](const httplib::Request& req, httplib::Response& res) { Token(req, res); });
  server.Get("/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) { ListFiles(req, res); });
  server.Post("/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) { CreateFile(req, res); });
  server.Post("/upload/drive/v3/files",
              [this](const httplib::Request& req, httplib::Response& res) { StartSession(req, res); });
  server.Put("/upload/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) { PutContent(req, res, reader); });
  server.Post(R"(/drive/v3/files/([^/]+)/permissions)",
              [this](const httplib::Request& req, httplib::Response& res) { Permissions(req, res); });
  server.Get(R"(/drive/v3/files/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) { FileInfo(req, res); });
  // The demo's switch: the next upload breaks half way, so resuming can be watched.
  server.Get("/standin/break-next-upload", [this](const httplib::Request& req, httplib::Response& res) {
    Note(req);
    break_next_upload_half = true;
    Json(res, 200, "{\"ok\":true}");
  });
  server.Get(R"(/(file/d/[^/]+/view|drive/folders/[^/]+|drive/my-drive))",
             [this](const httplib::Request& req, httplib::Response& res) { Page(req, res); });
}

void GoogleStandIn::Authorize(const httplib::Request& req, httplib::Response& res) {
  Note(req);
  const std::string redirect = req.get_param_value("redirect_uri");
  const std::string state = req.get_param_value("state");
  if (req.get_param_value("client_id") != ClientId() || !LoopbackRedirect(redirect) ||
      req.get_param_value("code_challenge_method") != "S256" || req.get_param_value("code_challenge").size() != 43) {
    res.status = 400;
    res.set_content("<h1>400: invalid_request</h1>", "text/html");
    return;
  }
  const std::string tail = state.empty() ? "" : "&state=" + httplib::detail::encode_query_param(state);
  if (deny_consent) {
    res.set_redirect(redirect + "/?error=access_denied" + tail);
    return;
  }
  std::string code;
  {
    std::lock_guard lock(lock_);
    code = "4/demo-code-" + std::to_string(++counter_);
    codes_[code] = {req.get_param_value("code_challenge"), redirect};
  }
  res.set_redirect(redirect + "/?code=" + httplib::detail::encode_query_param(code) +
                   "&scope=" + httplib::detail::encode_query_param(req.get_param_value("scope")) + tail);
}

void GoogleStandIn::Token(const httplib::Request& req, httplib::Response& res) {
  Note(req);
  if (req.get_param_value("client_id") != ClientId() || req.get_param_value("client_secret") != ClientSecret()) {
    Json(res, 401, "{\"error\":\"invalid_client\"}");
    return;
  }
  const std::string grant = req.get_param_value("grant_type");
  std::lock_guard lock(lock_);
  const std::string access = "ya29.demo-access-" + std::to_string(++counter_);
  const std::string lifetime = std::to_string(access_token_lifetime.load());
  if (grant == "authorization_code") {
    const auto it = codes_.find(req.get_param_value("code"));
    if (it == codes_.end() || it->second.redirect_uri != req.get_param_value("redirect_uri") ||
        S256(req.get_param_value("code_verifier")) != it->second.challenge) {
      Json(res, 400, "{\"error\":\"invalid_grant\"}");
      return;
    }
    codes_.erase(it);
    const std::string refresh = "1//demo-refresh-" + std::to_string(counter_);
    refresh_tokens_[refresh] = true;
    access_tokens_[access] = true;
    Json(res, 200,
         "{\"access_token\":\"" + access + "\",\"expires_in\":" + lifetime + ",\"refresh_token\":\"" + refresh +
             "\",\"scope\":\"https://www.googleapis.com/auth/drive.file\",\"token_type\":\"Bearer\"}");
  } else if (grant == "refresh_token" && refresh_tokens_.count(req.get_param_value("refresh_token"))) {
    access_tokens_[access] = true;
    Json(res, 200, "{\"access_token\":\"" + access + "\",\"expires_in\":" + lifetime + ",\"token_type\":\"Bearer\"}");
  } else {
    Json(res, 400, "{\"error\":\"invalid_grant\"}");
  }
}

void GoogleStandIn::ListFiles(const httplib::Request& req, httplib::Response& res) {
  Note(req);
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  std::lock_guard lock(lock_);
  const bool folder_query = req.get_param_value("q").find("name = 'QUORVEL Replays'") != std::string::npos;
  if (!folder_query || folders_.empty()) return Json(res, 200, "{\"files\":[]}");
  Json(res, 200, "{\"files\":[{\"id\":\"" + folders_.front() + "\"}]}");
}

void GoogleStandIn::CreateFile(const httplib::Request& req, httplib::Response& res) {
  Note(req);
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  if (JsonValue(req.body, "mimeType") != "application/vnd.google-apps.folder") return Json(res, 400, "{}");
  std::lock_guard lock(lock_);
  const std::string id = "folder-" + std::to_string(++counter_);
  folders_.push_back(id);
  Json(res, create_status,
       "{\"kind\":\"drive#file\",\"id\":\"" + id + "\",\"name\":\"" + JsonValue(req.body, "name") +
           "\",\"mimeType\":\"application/vnd.google-apps.folder\"}");
}

void GoogleStandIn::AddExistingFolder(const std::string& id) {
  std::lock_guard lock(lock_);
  folders_.push_back(id);
}

std::string GoogleStandIn::CreateSession(const std::string& base, const std::string& name, std::uint64_t size) {
  std::lock_guard lock(lock_);
  const std::string id = "session-" + std::to_string(++counter_);
  Session s;
  s.name = name;
  s.size = size;
  sessions_[id] = s;
  std::ofstream(uploads_ / (id + ".part"), std::ios::binary | std::ios::trunc);
  return base + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + id;
}

void GoogleStandIn::StartSession(const httplib::Request& req, httplib::Response& res) {
  Note(req);
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  if (req.get_param_value("uploadType") != "resumable" || !req.has_header("X-Upload-Content-Length")) {
    return Json(res, 400, "{}");
  }
  Session s;
  s.name = JsonValue(req.body, "name");
  const auto parents = req.body.find("\"parents\":[\"");
  if (parents != std::string::npos) {
    const auto from = parents + 12;
    s.parent = req.body.substr(from, req.body.find('"', from) - from);
  }
  s.size = std::stoull(req.get_header_value("X-Upload-Content-Length"));
  std::lock_guard lock(lock_);
  if (s.name.empty() || std::find(folders_.begin(), folders_.end(), s.parent) == folders_.end()) {
    return Json(res, 404, "{\"error\":{\"code\":404,\"message\":\"File not found\"}}");
  }
  const std::string id = "session-" + std::to_string(++counter_);
  sessions_[id] = s;
  std::ofstream(uploads_ / (id + ".part"), std::ios::binary | std::ios::trunc);
  res.set_header("Location", Base(req) + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + id);
  Json(res, 200, "");
}

void GoogleStandIn::PutContent(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
  Note(req);
  const std::string id = req.get_param_value("upload_id");
  Session session;
  {
    std::lock_guard lock(lock_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return Json(res, 404, "{\"error\":{\"code\":404}}");
    session = it->second;
  }
  auto finished = [&](const Session& s) {
    Json(res, 200,
         "{\"kind\":\"drive#file\",\"id\":\"" + s.file_id + "\",\"name\":\"" + s.name +
             "\",\"mimeType\":\"video/mp4\"}");
  };
  auto incomplete = [&](std::uint64_t received) {
    res.status = 308;
    if (received > 0) res.set_header("Range", "bytes=0-" + std::to_string(received - 1));
  };
  // "bytes */size" asks for the state; "bytes a-b/size" carries content from a.
  static const std::regex kRange(R"(bytes (\*|(\d+)-(\d+))/(\d+))");
  std::smatch m;
  const std::string range = req.get_header_value("Content-Range");
  if (!std::regex_match(range, m, kRange) || std::stoull(m[4]) != session.size) return Json(res, 400, "{}");
  if (m[1] == "*") {
    std::string drain;
    reader([&drain](const char* d, size_t n) {
      drain.append(d, n);
      return true;
    });
    return session.file_id.empty() ? incomplete(session.received) : finished(session);
  }
  const std::uint64_t from = std::stoull(m[2]);
  if (from > session.received) return Json(res, 400, "{\"error\":\"gap\"}");

  std::int64_t cut = break_next_upload_after.exchange(-1);
  if (break_next_upload_half.exchange(false)) cut = static_cast<std::int64_t>((session.size - from) / 2);
  std::fstream out(uploads_ / (id + ".part"), std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(from));
  std::uint64_t got = 0;
  bool broke = false;
  reader([&](const char* data, size_t n) {
    if (cut >= 0 && got + n > static_cast<std::uint64_t>(cut)) {
      const auto keep = static_cast<std::size_t>(static_cast<std::uint64_t>(cut) - got);
      out.write(data, static_cast<std::streamsize>(keep));
      got += keep;
      broke = true;
      return false;
    }
    out.write(data, static_cast<std::streamsize>(n));
    got += n;
    return true;
  });
  out.close();
  std::lock_guard lock(lock_);
  Session& live = sessions_[id];
  live.received = std::max(live.received, from + got);
  if (broke || live.received < live.size) {
    if (broke) {
      ++breaks_;
      res.set_header("Connection", "close");
      return Json(res, 503, "{\"error\":{\"code\":503,\"message\":\"Service Unavailable\"}}");
    }
    return incomplete(live.received);
  }
  live.file_id = "file-" + std::to_string(++counter_);
  std::filesystem::rename(uploads_ / (id + ".part"), uploads_ / (live.file_id + ".mp4"));
  names_[live.file_id] = live.name;
  last_file_id_ = live.file_id;
  Json(res, 200,
       "{\"kind\":\"drive#file\",\"id\":\"" + live.file_id + "\",\"name\":\"" + live.name +
           "\",\"mimeType\":\"video/mp4\"}");
}

void GoogleStandIn::Permissions(const httplib::Request& req, httplib::Response& res) {
  Note(req);
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  std::lock_guard lock(lock_);
  const std::string id = req.matches[1];
  if (!names_.count(id)) return Json(res, 404, "{}");
  if (JsonValue(req.body, "role") != "reader" || JsonValue(req.body, "type") != "anyone") return Json(res, 400, "{}");
  shared_[id] = true;
  Json(res, 200, "{\"kind\":\"drive#permission\",\"id\":\"anyoneWithLink\",\"type\":\"anyone\",\"role\":\"reader\"}");
}

void GoogleStandIn::FileInfo(const httplib::Request& req, httplib::Response& res) {
  Note(req);
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  const std::string id = req.matches[1];
  if (web_link_status != 200) return Json(res, web_link_status, "{\"error\":{}}");
  std::lock_guard lock(lock_);
  if (!names_.count(id)) return Json(res, 404, "{}");
  Json(res, 200,
       "{\"webViewLink\":\"" + (web_base_url.empty() ? Base(req) : web_base_url) + "/file/d/" + id +
           "/view?usp=drivesdk\"}");
}

void GoogleStandIn::Page(const httplib::Request& req, httplib::Response& res) {
  Note(req);
  std::string list;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, name] : names_) {
      list += "<li>" + name + " (" + id + (shared_.count(id) ? ", shared" : "") + ")</li>";
    }
  }
  res.set_content(
      "<!DOCTYPE html><html><body style='font-family:sans-serif;background:#16161a;color:#d2d2d7'>"
      "<h2>QUORVEL Replays (demo Drive)</h2><ul>" +
          list + "</ul></body></html>",
      "text/html");
}

std::vector<std::string> GoogleStandIn::Calls() const {
  std::lock_guard lock(lock_);
  return calls_;
}

std::optional<std::filesystem::path> GoogleStandIn::UploadedFile(const std::string& id) const {
  std::lock_guard lock(lock_);
  if (!names_.count(id)) return std::nullopt;
  return uploads_ / (id + ".mp4");
}

std::string GoogleStandIn::UploadedName(const std::string& id) const {
  std::lock_guard lock(lock_);
  const auto it = names_.find(id);
  return it == names_.end() ? std::string() : it->second;
}

bool GoogleStandIn::Shared(const std::string& id) const {
  std::lock_guard lock(lock_);
  return shared_.count(id) > 0;
}

std::string GoogleStandIn::LastFileId() const {
  std::lock_guard lock(lock_);
  return last_file_id_;
}
