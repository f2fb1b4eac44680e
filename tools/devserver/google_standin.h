#pragma once
// Stand-ins for Google's sign-in and Drive services, enough for the launcher's replay upload:
// an authorization page that sends the browser back to the loopback redirect with a code and the
// state, a token endpoint (authorization code with PKCE, refresh), and the Drive calls (folder
// search and create, resumable upload sessions with 308/Range, permissions, webViewLink). Uploads
// are stored on disk. Used by the demo world and by the upload tests.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class GoogleStandIn {
 public:
  // An empty base URL: links and session URLs name the host the request was sent to.
  GoogleStandIn(std::filesystem::path uploads, std::string base_url);

  // Adds the routes. The stand-in must outlive the server's use of them.
  void Register(httplib::Server& server);

  // The demo's client id and secret, shaped as Google's.
  static const char* ClientId();
  static const char* ClientSecret();

  // Where webViewLink points (the Drive web pages); empty: the API's own base.
  std::string web_base_url;

  // Switches.
  // Bytes after which the next upload request is cut (answered 503, the rest unread); -1: none.
  std::atomic<std::int64_t> break_next_upload_after{-1};
  // How many data requests after that one are cut after as many bytes again.
  std::atomic<int> breaks_to_repeat{0};
  // The next upload is cut half way through (the demo's switch).
  std::atomic<bool> break_next_upload_half{false};
  // The next upload request is read whole but only its first bytes are kept (answered 308 with
  // the Range held, as the service may do); -1: none.
  std::atomic<std::int64_t> keep_next_upload_only{-1};
  std::atomic<int> create_status{200};    // status of a successful folder create
  std::atomic<int> web_link_status{200};  // anything else answers the web-link request with it
  std::atomic<int> share_status{200};     // anything else refuses the permission request with it
  std::atomic<bool> deny_consent{false};  // the authorization page sends error=access_denied
  std::atomic<int> access_token_lifetime{3599};
  // When a cut (break_next_upload_after) happens, the session is lost too and answers this
  // status from then on (404 or 410, as an expired session); 0: it stays.
  std::atomic<int> lose_session_on_break{0};

  // The next `times` calls whose "METHOD /path?query" starts with `call` are answered with
  // `status` and Google's error body naming `reason` (empty: none), before anything else is
  // looked at. An upload's data is read and dropped.
  void FailNext(const std::string& call, int status, const std::string& reason = "", int times = 1);
  void ClearFailures();
  // Every access token given so far stops working (401), as one that expired.
  void ExpireAccessTokens();
  // Every refresh token given so far is refused (invalid_grant), as after the user removed the
  // launcher's access in the Google account.
  void RevokeGrants();
  // The player deleted the folder in Drive.
  void DeleteFolder(const std::string& id);

  // Observations.
  [[nodiscard]] std::vector<std::string> Calls() const;  // "METHOD /path?query", in order
  [[nodiscard]] std::optional<std::filesystem::path> UploadedFile(const std::string& id) const;
  [[nodiscard]] std::string UploadedName(const std::string& id) const;
  [[nodiscard]] bool Shared(const std::string& id) const;
  [[nodiscard]] std::string LastFileId() const;
  [[nodiscard]] int UploadBreaks() const { return breaks_; }
  [[nodiscard]] bool Deleted(const std::string& id) const;
  [[nodiscard]] std::vector<std::string> Folders() const;
  void AddExistingFolder(const std::string& id);
  // An upload session made directly (benchmarks), its URL on `base`.
  [[nodiscard]] std::string CreateSession(const std::string& base, const std::string& name, std::uint64_t size);

 private:
  struct Session {
    std::string name;
    std::string parent;
    std::uint64_t size = 0;
    std::uint64_t received = 0;
    std::string fields;   // the "fields" of the request that opened the session
    std::string file_id;  // set once complete
    int lost = 0;         // the status a lost session answers; 0 while it lives
  };
  struct Refusal {
    std::string call;
    int status = 0;
    std::string reason;
    int times = 0;
  };
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
  };

  // Records the call; true when a scripted refusal answered it.
  [[nodiscard]] bool Note(const httplib::Request& req, httplib::Response& res);
  // The answer to the finished upload: the default members, and size and MD5 when asked for.
  [[nodiscard]] std::string FinishedAnswer(const Session& s) const;
  [[nodiscard]] std::string Base(const httplib::Request& req) const;
  [[nodiscard]] bool Authorized(const httplib::Request& req) const;
  void Authorize(const httplib::Request& req, httplib::Response& res);
  void Token(const httplib::Request& req, httplib::Response& res);
  void ListFiles(const httplib::Request& req, httplib::Response& res);
  void CreateFile(const httplib::Request& req, httplib::Response& res);
  void StartSession(const httplib::Request& req, httplib::Response& res);
  void PutContent(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void Permissions(const httplib::Request& req, httplib::Response& res);
  void FileInfo(const httplib::Request& req, httplib::Response& res);
  void DeleteFile(const httplib::Request& req, httplib::Response& res);
  void Page(const httplib::Request& req, httplib::Response& res);

  std::filesystem::path uploads_;
  std::string base_;
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::map<std::string, Grant> codes_;
  std::map<std::string, bool> refresh_tokens_;
  std::map<std::string, bool> access_tokens_;
  std::vector<std::string> folders_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::string> names_;  // file id -> name
  std::map<std::string, bool> shared_;
  std::vector<std::string> deleted_;
  std::vector<Refusal> refusals_;
  std::string last_file_id_;
  std::uint64_t counter_ = 0;
  std::atomic<int> breaks_{0};
};
