#include "google_standin.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace {

// The body as JSON, or nothing after answering 400 the way the service does.
std::optional<nlohmann::json> ParseBody(const httplib::Request& req, httplib::Response& res) {
  // Parsing with exceptions off yields a discarded value for bad JSON instead of throwing. Valid
  // JSON that is not an object is refused the same way.
  auto json = nlohmann::json::parse(req.body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    res.status = 400;
    res.set_content(nlohmann::json{{"error", {{"code", 400}, {"message", "Invalid JSON payload received."}}}}.dump(),
                    "application/json; charset=UTF-8");
    return std::nullopt;
  }
  return json;
}

// A string member; empty when absent or not a string.
std::string Text(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only <, > and & are replaced; Page uses this for uploaded names placed in element text.
std::string HtmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out.push_back(c);
  }
  return out;
}

// The file is hashed in 1 MiB blocks. Each read adds gcount bytes, so a short last block counts
// only what was read. A file that cannot be opened gives the digest of zero bytes.
std::string Md5Hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  // Lowercase hex, high nibble first: the byte 0x3f becomes "3f".
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Computes the PKCE S256 challenge as unpadded base64url of SHA-256. The 32-byte digest encodes to
// 44 characters ending in one '='; stripping it leaves the 43 characters that Authorize requires.
std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // 64 bytes leaves room for the 44 encoded characters plus the terminator EVP_EncodeBlock writes.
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

// Only plain-HTTP loopback redirects that name a port are accepted, matched by prefix.
bool LoopbackRedirect(const std::string& uri) {
  return uri.rfind("http://127.0.0.1:", 0) == 0 || uri.rfind("http://localhost:", 0) == 0;
}

}  // namespace

GoogleStandIn::GoogleStandIn(std::filesystem::path uploads, std::string base_url)
    : uploads_(std::move(uploads)), base_(std::move(base_url)) {
  // Made here so that every later .part and .mp4 file has a folder to go in.
  std::filesystem::create_directories(uploads_);
}

const char* GoogleStandIn::ClientId() {
  return "000000000000-quorveldemo0standin0client0id000.apps.googleusercontent.com";
}
const char* GoogleStandIn::ClientSecret() { return "GOCSPX-quorvel0demo0standin0secret0"; }

// Logs "METHOD target" and checks refusals in the order they were added; the first one whose call
// is a prefix of that string answers. Returns true when it has answered, and every handler then
// returns at once. For example, FailNext("PUT /upload", 503, "", 2) refuses the next two upload
// PUTs.
bool GoogleStandIn::Note(const httplib::Request& req, httplib::Response& res) {
  const std::string call = req.method + " " + req.target;
  std::lock_guard lock(lock_);
  calls_.push_back(call);
  for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
    if (call.rfind(it->call, 0) != 0) continue;
    nlohmann::json error{{"code", it->status}, {"message", "Scripted refusal"}};
    if (!it->reason.empty()) {
      // A reason adds an errors array carrying it, so clients that read a reason code see the one
      // scripted.
      error["errors"] = nlohmann::json::array({{{"domain", "global"}, {"reason", it->reason}, {"message", "x"}}});
    }
    Json(res, it->status, nlohmann::json{{"error", error}}.dump());
    // Erasing invalidates the iterator, which is not used again because the function returns next.
    if (--it->times <= 0) refusals_.erase(it);
    return true;
  }
  return false;
}

// Because the count is decremented before the test, a times value of zero or less still refuses
// once.
void GoogleStandIn::FailNext(const std::string& call, int status, const std::string& reason, int times) {
  std::lock_guard lock(lock_);
  refusals_.push_back({call, status, reason, times});
}

void GoogleStandIn::ClearFailures() {
  std::lock_guard lock(lock_);
  refusals_.clear();
}

// Every bearer token now fails Authorized with 401, while refresh tokens can still get new access
// tokens.
void GoogleStandIn::ExpireAccessTokens() {
  std::lock_guard lock(lock_);
  access_tokens_.clear();
}

// Refresh grants now fail with invalid_grant, while access tokens already issued keep working.
void GoogleStandIn::RevokeGrants() {
  std::lock_guard lock(lock_);
  refresh_tokens_.clear();
}

void GoogleStandIn::DeleteFolder(const std::string& id) {
  std::lock_guard lock(lock_);
  // Once removed, a folder is no longer a valid upload parent and ListFiles no longer returns it.
  folders_.erase(std::remove(folders_.begin(), folders_.end(), id), folders_.end());
}

std::string GoogleStandIn::Base(const httplib::Request& req) const {
  // With no base URL configured, the URL is built from the request's Host header, always as https.
  return base_.empty() ? "https://" + req.get_header_value("Host") : base_;
}

bool GoogleStandIn::Authorized(const httplib::Request& req) const {
  const std::string header = req.get_header_value("Authorization");
  if (header.rfind("Bearer ", 0) != 0) return false;
  std::lock_guard lock(lock_);
  // Strips the 7 characters of "Bearer "; the rest must be a token that Token issued and that has
  // not been expired.
  return access_tokens_.count(header.substr(7)) > 0;
}

void GoogleStandIn::Register(httplib::Server& server) {
  server.Get("/o/oauth2/v2/auth", [this](const httplib::Request& req, httplib::Response& res) { Authorize(req, res); });
  server.Post("/token", [this](const httplib::Request& req, httplib::Response& res) { Token(req, res); });
  server.Get("/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) { ListFiles(req, res); });
  server.Post("/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) { CreateFile(req, res); });
  server.Post("/upload/drive/v3/files",
              [this](const httplib::Request& req, httplib::Response& res) { StartSession(req, res); });
  // The PUT handler takes a ContentReader, so PutContent streams the body and can stop reading
  // part way through.
  server.Put("/upload/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) { PutContent(req, res, reader); });
  server.Post(R"(/drive/v3/files/([^/]+)/permissions)",
              [this](const httplib::Request& req, httplib::Response& res) { Permissions(req, res); });
  server.Delete(R"(/drive/v3/files/([^/]+))",
                [this](const httplib::Request& req, httplib::Response& res) { DeleteFile(req, res); });
  server.Get(R"(/drive/v3/files/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) { FileInfo(req, res); });
  // The demo's switch: the next upload breaks half way, so resuming can be watched.
  server.Get("/standin/break-next-upload", [this](const httplib::Request& req, httplib::Response& res) {
    if (Note(req, res)) return;
    break_next_upload_half = true;
    Json(res, 200, "{\"ok\":true}");
  });
  // The file view, folder and My Drive addresses all show the same listing page.
  server.Get(R"(/(file/d/[^/]+/view|drive/folders/[^/]+|drive/my-drive))",
             [this](const httplib::Request& req, httplib::Response& res) { Page(req, res); });
}

void GoogleStandIn::Authorize(const httplib::Request& req, httplib::Response& res) {
  if (Note(req, res)) return;
  const std::string redirect = req.get_param_value("redirect_uri");
  const std::string state = req.get_param_value("state");
  // The challenge must be 43 characters, the length S256 produces for a SHA-256 digest.
  if (req.get_param_value("client_id") != ClientId() || !LoopbackRedirect(redirect) ||
      req.get_param_value("code_challenge_method") != "S256" || req.get_param_value("code_challenge").size() != 43) {
    res.status = 400;
    res.set_content("<h1>400: invalid_request</h1>", "text/html");
    return;
  }
  // The state is echoed back, URL-encoded, only when one was given.
  const std::string tail = state.empty() ? "" : "&state=" + httplib::detail::encode_query_param(state);
  if (deny_consent) {
    res.set_redirect(redirect + "/?error=access_denied" + tail);
    return;
  }
  std::string code;
  {
    std::lock_guard lock(lock_);
    code = "4/demo-code-" + std::to_string(++counter_);
    // Each code is bound to its challenge and redirect, which Token checks when the code is
    // exchanged.
    codes_[code] = {req.get_param_value("code_challenge"), redirect};
  }
  res.set_redirect(redirect + "/?code=" + httplib::detail::encode_query_param(code) +
                   "&scope=" + httplib::detail::encode_query_param(req.get_param_value("scope")) + tail);
}

void GoogleStandIn::Token(const httplib::Request& req, httplib::Response& res) {
  if (Note(req, res)) return;
  if (req.get_param_value("client_id") != ClientId() || req.get_param_value("client_secret") != ClientSecret()) {
    Json(res, 401, "{\"error\":\"invalid_client\"}");
    return;
  }
  const std::string grant = req.get_param_value("grant_type");
  std::lock_guard lock(lock_);
  // The counter advances on every call, including refused ones. A successful code exchange gives
  // both tokens the same number, for example ya29.demo-access-7 and 1//demo-refresh-7.
  const std::string access = "ya29.demo-access-" + std::to_string(++counter_);
  // The lifetime is only reported to the client. Nothing here removes a token when that time
  // passes; only ExpireAccessTokens does.
  const std::string lifetime = std::to_string(access_token_lifetime.load());
  if (grant == "authorization_code") {
    const auto it = codes_.find(req.get_param_value("code"));
    // The code must exist, the redirect_uri must equal the one used at Authorize, and the hash of
    // the verifier must equal the stored challenge.
    if (it == codes_.end() || it->second.redirect_uri != req.get_param_value("redirect_uri") ||
        S256(req.get_param_value("code_verifier")) != it->second.challenge) {
      Json(res, 400, "{\"error\":\"invalid_grant\"}");
      return;
    }
    // Each code can be exchanged only once.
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
  if (Note(req, res)) return;
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  std::lock_guard lock(lock_);
  // Only a query naming the replay folder finds anything, and it returns the first folder known
  // whatever the other query clauses say.
  const bool folder_query = req.get_param_value("q").find("name = 'QUORVEL Replays'") != std::string::npos;
  if (!folder_query || folders_.empty()) return Json(res, 200, "{\"files\":[]}");
  Json(res, 200, "{\"files\":[{\"id\":\"" + folders_.front() + "\"}]}");
}

void GoogleStandIn::CreateFile(const httplib::Request& req, httplib::Response& res) {
  if (Note(req, res)) return;
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  const auto body = ParseBody(req, res);
  if (!body) return;
  // Only folder creation is supported; any other MIME type gets 400.
  if (Text(*body, "mimeType") != "application/vnd.google-apps.folder") return Json(res, 400, "{}");
  std::lock_guard lock(lock_);
  const std::string id = "folder-" + std::to_string(++counter_);
  folders_.push_back(id);
  // The folder is recorded before answering, so it exists even when create_status scripts a
  // failure answer.
  Json(res, create_status,
       nlohmann::json{{"kind", "drive#file"},
                      {"id", id},
                      {"name", Text(*body, "name")},
                      {"mimeType", "application/vnd.google-apps.folder"}}
           .dump());
}

void GoogleStandIn::AddExistingFolder(const std::string& id) {
  std::lock_guard lock(lock_);
  folders_.push_back(id);
}

// Lets tests open a session without a request, so the base URL is passed in. It performs no folder
// check and keeps no parent or fields.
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
  if (Note(req, res)) return;
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  if (req.get_param_value("uploadType") != "resumable" || !req.has_header("X-Upload-Content-Length")) {
    return Json(res, 400, "{}");
  }
  const auto body = ParseBody(req, res);
  if (!body) return;
  Session s;
  s.name = Text(*body, "name");
  const auto parents = body->find("parents");
  if (parents != body->end()) {
    // When parents is given it must hold exactly one string; that folder must be known, or the
    // call gets 404 below.
    if (!parents->is_array() || parents->size() != 1 || !(*parents)[0].is_string()) return Json(res, 400, "{}");
    s.parent = (*parents)[0].get<std::string>();
  }
  s.fields = req.get_param_value("fields");
  s.size = std::stoull(req.get_header_value("X-Upload-Content-Length"));
  std::lock_guard lock(lock_);
  if (s.name.empty() || std::find(folders_.begin(), folders_.end(), s.parent) == folders_.end()) {
    return Json(res, 404, "{\"error\":{\"code\":404,\"message\":\"File not found\"}}");
  }
  const std::string id = "session-" + std::to_string(++counter_);
  sessions_[id] = s;
  // The empty .part file must exist because PutContent opens it in in|out mode, and that mode
  // fails on a missing file.
  std::ofstream(uploads_ / (id + ".part"), std::ios::binary | std::ios::trunc);
  // Base(req) makes the session URL point at whichever server received the call.
  res.set_header("Location", Base(req) + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + id);
  Json(res, 200, "");
}

void GoogleStandIn::PutContent(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
  if (Note(req, res)) {
    // Read to the end, so that the client sees the answer rather than a broken send.
    reader([](const char*, size_t) { return true; });
    return;
  }
  const std::string id = req.get_param_value("upload_id");
  Session session;
  {
    std::lock_guard lock(lock_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return Json(res, 404, "{\"error\":{\"code\":404}}");
    // A session marked lost by an earlier break answers every later PUT with the stored status and
    // closes the connection.
    if (it->second.lost) {
      res.set_header("Connection", "close");
      return Json(res, it->second.lost, "{\"error\":{\"code\":" + std::to_string(it->second.lost) + "}}");
    }
    // Works on a copy so that the lock is not held while the body is read.
    session = it->second;
  }
  auto incomplete = [&](std::uint64_t received) {
    res.status = 308;
    // 308 reports the bytes kept so far; with 1000 received the header is "bytes=0-999". It is
    // left out when nothing has been received.
    if (received > 0) res.set_header("Range", "bytes=0-" + std::to_string(received - 1));
  };
  auto refuse = [&](const std::string& why) {
    // The rest of the body is not read; the connection cannot carry another request.
    res.set_header("Connection", "close");
    Json(res, 400, nlohmann::json{{"error", {{"code", 400}, {"message", why}}}}.dump());
  };
  // "bytes */size" asks for the state; "bytes a-b/size" carries the bytes a to b, which must
  // start where the session's data ends.
  static const std::regex kRange(R"(bytes (\*|(\d+)-(\d+))/(\d+))");
  std::smatch m;
  const std::string range = req.get_header_value("Content-Range");
  // m[1] is "*" or "a-b", m[2] and m[3] are a and b, and m[4] is the total, which must equal the
  // size declared when the session started; for example, "bytes 0-524287/1048576".
  if (!std::regex_match(range, m, kRange) || std::stoull(m[4]) != session.size) {
    return refuse("Bad Content-Range: " + range);
  }
  const std::uint64_t length =
      req.has_header("Content-Length") ? std::stoull(req.get_header_value("Content-Length")) : 0;
  if (m[1] == "*") {
    if (length != 0) return refuse("A status request carries no data");
    // A status request on a finished session returns the file metadata; otherwise it gets 308 with
    // the current range.
    return session.file_id.empty() ? incomplete(session.received) : Json(res, 200, FinishedAnswer(session));
  }
  const std::uint64_t from = std::stoull(m[2]);
  const std::uint64_t to = std::stoull(m[3]);
  // No overlap or gap is allowed: each chunk must start exactly at the received count.
  if (from != session.received) return refuse("The data must go on from byte " + std::to_string(session.received));
  if (to < from || to >= session.size) return refuse("Bad Content-Range: " + range);
  if (length != to - from + 1) return refuse("Content-Length does not match Content-Range");

  // break_next_upload_after is a one-shot byte count. While breaks_to_repeat is above zero it is
  // re-armed, so after=100 with two repeats breaks three PUTs, each after 100 bytes.
  std::int64_t cut = break_next_upload_after.exchange(-1);
  if (cut >= 0 && breaks_to_repeat > 0) {
    --breaks_to_repeat;
    break_next_upload_after = cut;
  }
  // The half break overrides any cut set above and cuts at half of what remains. With size 1000
  // and from 200, it stops 400 bytes into this body.
  if (break_next_upload_half.exchange(false)) cut = static_cast<std::int64_t>((session.size - from) / 2);
  // A one-shot limit: the whole body is read but only its first keep bytes are written. The
  // session then records fewer bytes and the client must resend the rest.
  const std::int64_t keep = keep_next_upload_only.exchange(-1);
  std::fstream out(uploads_ / (id + ".part"), std::ios::binary | std::ios::in | std::ios::out);
  // Writing starts at from, which equals received, so new bytes follow the data already in the
  // file.
  out.seekp(static_cast<std::streamoff>(from));
  std::uint64_t got = 0;
  std::uint64_t kept = 0;
  bool broke = false;
  reader([&](const char* data, size_t n) {
    // Writes only the bytes up to the cut, then stops reading by returning false.
    if (cut >= 0 && got + n > static_cast<std::uint64_t>(cut)) {
      const auto rest = static_cast<std::size_t>(static_cast<std::uint64_t>(cut) - got);
      out.write(data, static_cast<std::streamsize>(rest));
      got += rest;
      kept += rest;
      broke = true;
      return false;
    }
    // room is limited to the bytes still allowed by keep; got counts everything read, while kept
    // counts only what was written.
    const std::uint64_t room = keep < 0 ? n : std::min<std::uint64_t>(n, static_cast<std::uint64_t>(keep) - kept);
    out.write(data, static_cast<std::streamsize>(room));
    kept += room;
    got += n;
    return true;
  });
  out.close();
  // A body shorter or longer than Content-Length is refused, unless the stop was a scripted break.
  if (!broke && got != length) return refuse("The body is not Content-Length bytes long");
  std::lock_guard lock(lock_);
  Session& live = sessions_[id];
  // received uses kept rather than got, so bytes dropped by keep show up in the 308 Range.
  live.received = from + kept;
  if (broke) {
    ++breaks_;
    // lose_session_on_break is a one-shot status. When it is non-zero, this session answers every
    // later PUT with that status.
    live.lost = lose_session_on_break.exchange(0);
    res.set_header("Connection", "close");
    return Json(res, 503, "{\"error\":{\"code\":503,\"message\":\"Service Unavailable\"}}");
  }
  if (live.received < live.size) return incomplete(live.received);
  live.file_id = "file-" + std::to_string(++counter_);
  std::filesystem::rename(uploads_ / (id + ".part"), uploads_ / (live.file_id + ".mp4"));
  names_[live.file_id] = live.name;
  last_file_id_ = live.file_id;
  Json(res, 200, FinishedAnswer(live));
}

std::string GoogleStandIn::FinishedAnswer(const Session& s) const {
  nlohmann::json answer{{"kind", "drive#file"}, {"id", s.file_id}, {"name", s.name}, {"mimeType", "video/mp4"}};
  // fields is split on commas with no trimming, so "id,name,size" works but " name" with a leading
  // space is dropped. size is read from the file on disk as a string, and md5Checksum is hashed
  // from it. Unknown fields are left out.
  if (!s.fields.empty()) {
    // Only the members asked for, as the service answers a request with "fields".
    nlohmann::json picked = nlohmann::json::object();
    const auto file = uploads_ / (s.file_id + ".mp4");
    std::stringstream list(s.fields);
    for (std::string field; std::getline(list, field, ',');) {
      if (answer.contains(field)) {
        picked[field] = answer[field];
      } else if (field == "size") {
        picked["size"] = std::to_string(std::filesystem::file_size(file));  // int64 as a string
      } else if (field == "md5Checksum") {
        picked["md5Checksum"] = Md5Hex(file);
      }
    }
    answer = picked;
  }
  return answer.dump();
}

void GoogleStandIn::Permissions(const httplib::Request& req, httplib::Response& res) {
  if (Note(req, res)) return;
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  std::lock_guard lock(lock_);
  const std::string id = req.matches[1];
  // Only uploaded files can be shared, and only with role reader and type anyone. A share_status
  // other than 200 answers with that status and leaves the file unshared.
  if (!names_.count(id)) return Json(res, 404, "{}");
  const auto body = ParseBody(req, res);
  if (!body) return;
  if (Text(*body, "role") != "reader" || Text(*body, "type") != "anyone") return Json(res, 400, "{}");
  if (share_status != 200) return Json(res, share_status, "{\"error\":{}}");
  shared_[id] = true;
  Json(res, 200, "{\"kind\":\"drive#permission\",\"id\":\"anyoneWithLink\",\"type\":\"anyone\",\"role\":\"reader\"}");
}

void GoogleStandIn::FileInfo(const httplib::Request& req, httplib::Response& res) {
  if (Note(req, res)) return;
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  const std::string id = req.matches[1];
  // The scripted status is checked before the id, so it applies even to unknown files.
  if (web_link_status != 200) return Json(res, web_link_status, "{\"error\":{}}");
  std::lock_guard lock(lock_);
  if (!names_.count(id)) return Json(res, 404, "{}");
  Json(res, 200,
       "{\"webViewLink\":\"" + (web_base_url.empty() ? Base(req) : web_base_url) + "/file/d/" + id +
           "/view?usp=drivesdk\"}");
}

void GoogleStandIn::DeleteFile(const httplib::Request& req, httplib::Response& res) {
  if (Note(req, res)) return;
  if (!Authorized(req)) return Json(res, 401, "{\"error\":{\"code\":401}}");
  std::lock_guard lock(lock_);
  const std::string id = req.matches[1];
  // Deleting an unknown or already deleted id gives 404. A successful delete removes the file, its
  // name and its share, records the id for Deleted, and answers 204 with no body.
  if (!names_.count(id)) return Json(res, 404, "{}");
  std::error_code ec;
  std::filesystem::remove(uploads_ / (id + ".mp4"), ec);
  names_.erase(id);
  shared_.erase(id);
  deleted_.push_back(id);
  res.status = 204;
}

void GoogleStandIn::Page(const httplib::Request& req, httplib::Response& res) {
  // The page needs no token. It lists every uploaded file with its escaped name and whether it is
  // shared.
  if (Note(req, res)) return;
  std::string list;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, name] : names_) {
      list += "<li>" + HtmlText(name) + " (" + id + (shared_.count(id) ? ", shared" : "") + ")</li>";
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
  // The accessors return copies taken under the lock, so tests can read them while server threads
  // keep handling calls.
  return calls_;
}

std::optional<std::filesystem::path> GoogleStandIn::UploadedFile(const std::string& id) const {
  std::lock_guard lock(lock_);
  // Returns the path only while the file is known; after DeleteFile it returns nothing.
  if (!names_.count(id)) return std::nullopt;
  return uploads_ / (id + ".mp4");
}

std::string GoogleStandIn::UploadedName(const std::string& id) const {
  std::lock_guard lock(lock_);
  const auto it = names_.find(id);
  // An empty string stands for an unknown or deleted id.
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

bool GoogleStandIn::Deleted(const std::string& id) const {
  std::lock_guard lock(lock_);
  return std::find(deleted_.begin(), deleted_.end(), id) != deleted_.end();
}

std::vector<std::string> GoogleStandIn::Folders() const {
  std::lock_guard lock(lock_);
  return folders_;
}
