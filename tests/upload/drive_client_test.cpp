// The Drive calls against the stand-in: folder lookup, the resumable upload and its resume, and
// the whole upload job from tokens to share link.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "app/endpoints.h"

#include "upload/drive_client.h"
#include "upload/upload_job.h"
#include "upload_fixture.h"

namespace {
using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::WritePatternFile;

using DriveClientTest = testing_support::SignedInFixture;

// A search runs first. With no match the folder is created, a 201 answer is accepted, one creation
// status is reported and the id is cached. With the cache set, no request is made. After the cache
// is cleared, the search finds the existing folder instead of creating a second one.
TEST_F(DriveClientTest, FolderIsFoundOrCreatedOnceAndThenCached) {
  std::vector<std::string> statuses;
  auto status = [&](const std::string& t) { statuses.push_back(t); };
  google->create_status = 201;
  auto api = Api();
  const std::string made = EnsureDriveFolder(api, status).value;
  EXPECT_FALSE(made.empty());  // empty search -> create, a 201 answer accepted
  // The URL-encoded query asks for a folder by name and type that is not trashed, and returns only
  // ids.
  EXPECT_EQ(CallsTo("GET /drive/v3/files?q=name%20%3D%20%27QUORVEL%20Replays%27%20and%20mimeType%20%3D%20%27"
                    "application%2Fvnd.google-apps.folder%27%20and%20trashed%20%3D%20false&fields=files(id)"
                    "&spaces=drive"),
            1u);
  EXPECT_EQ(CallsTo("POST /drive/v3/files"), 1u);
  EXPECT_EQ(statuses, std::vector<std::string>{"Creating 'QUORVEL Replays' folder..."});
  EXPECT_EQ(CachedDriveFolderId(), made);

  const auto before = google->Calls().size();
  EXPECT_EQ(EnsureDriveFolder(api, status).value, made);
  EXPECT_EQ(google->Calls().size(), before);  // cached: no request at all

  SetCachedDriveFolderId("");
  EXPECT_EQ(EnsureDriveFolder(api, status).value, made);  // found by the search this time
  EXPECT_EQ(CallsTo("POST /drive/v3/files"), 1u);

  // A search that fails makes no folder: it cannot tell whether one exists.
  SetCachedDriveFolderId("");
  // The service answers this token's search with 401. The result carries that answer with an empty
  // id, and nothing is cached.
  DriveAccess stranger(DriveTokens{"not-a-token", "", 0, {}}, {}, fast);
  const auto refused = EnsureDriveFolder(stranger, status);
  EXPECT_EQ(refused.value, "");
  EXPECT_EQ(refused.answer.status, 401);
  EXPECT_EQ(CallsTo("POST /drive/v3/files"), 1u);
  EXPECT_EQ(CachedDriveFolderId(), "");
}

TEST_F(DriveClientTest, SmallFileUploadsWithItsContentRangeAndProgressEndsAtTheSize) {
  // The UTF-8 accented name must come back byte for byte as the uploaded name.
  const auto file = Root() / "replays" / "QUORVEL-Replay_\xC3\xA9t\xC3\xA9.mp4";  // non-ASCII name
  WritePatternFile(file, 10);
  // Opens a resumable session that declares the 10-byte length.
  const std::string session = Session(file, 10);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(SeenHeader("/upload/drive/v3/files", "X-Upload-Content-Length"), "10");
  std::vector<std::uint64_t> sent;
  // Each progress call gives the bytes sent so far and the total.
  const auto answer = UploadFileToSession(session, file, 10, [&](std::uint64_t s, std::uint64_t total) {
    EXPECT_EQ(total, 10u);
    sent.push_back(s);
  });
  ASSERT_EQ(answer.status, 200);
  // One send covers the whole file: first byte 0, last byte 9, total 10.
  EXPECT_EQ(SeenHeader("/upload/drive/v3/files", "Content-Range"), "bytes 0-9/10");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), 10u);
  const std::string id = google->LastFileId();
  EXPECT_EQ(google->UploadedName(id), file.filename().string());
  EXPECT_EQ(ReadFile(*google->UploadedFile(id)), ReadFile(file));
}

TEST_F(DriveClientTest, AnUploadCutAtARandomPointResumesToAnIdenticalFile) {
  // 9 * 1048576 + 123 = 9437307 bytes.
  constexpr std::uint64_t kSize = 9 * 1024 * 1024 + 123;  // more than two 4 MiB reads
  const auto file = Root() / "replays" / "big.mp4";
  WritePatternFile(file, kSize);
  // A failing cut is replayed with QUORVEL_TEST_SEED=<the seed printed here>.
  const char* given = std::getenv("QUORVEL_TEST_SEED");
  // A given seed replays a failed cut; otherwise a random seed is drawn and printed.
  const std::uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  std::printf("cut seed: %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  // rng() % (kSize - 1) + 1 falls between 1 and kSize - 1, so at least one byte goes out before
  // the break and at least one after.
  const auto cut = static_cast<std::int64_t>(rng() % (kSize - 1) + 1);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", cut after " + std::to_string(cut));
  // The service drops the next upload after cut bytes.
  google->break_next_upload_after = cut;
  const std::string session = Session(file, kSize);
  std::uint64_t last = 0;
  const auto answer = UploadFileToSession(
      session, file, kSize, [&](std::uint64_t s, std::uint64_t) { last = s; }, fast);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(google->UploadBreaks(), 1);
  EXPECT_EQ(CallsTo("PUT /upload/drive/v3/files"), 3u);  // the cut send, the question, the rest
  EXPECT_EQ(last, kSize);
  EXPECT_EQ(ReadFile(*google->UploadedFile(google->LastFileId())), ReadFile(file));
  // The log names the offset the service confirmed, which equals the cut.
  EXPECT_NE(LogText().find("resuming at byte " + std::to_string(cut)), std::string::npos);
}

TEST_F(DriveClientTest, FilesPastFourGibKeepTheirWholeLength) {
  // 5 GiB + 7 does not fit in 32 bits, so the length must be kept whole as a 64-bit value.
  constexpr std::uint64_t kSize = (5ull << 30) + 7;
  const auto file = Root() / "replays" / "long.mp4";
  std::filesystem::create_directories(file.parent_path());
  // Creating the file and then resizing it gives a sparse 5 GiB file without writing its bytes.
  std::ofstream(file).close();
  std::filesystem::resize_file(file, kSize);  // sparse
  ASSERT_FALSE(Session(file, kSize).empty());
  EXPECT_EQ(SeenHeader("/upload/drive/v3/files", "X-Upload-Content-Length"), std::to_string(kSize));

  // A session that refuses at once: only the request head matters here, not 5 GiB of body.
  testing_support::TestHttpServer refusing;
  std::string length, range;
  refusing.Raw().Put("/session",
                     [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader&) {
                       length = req.get_header_value("Content-Length");
                       range = req.get_header_value("Content-Range");
                       res.status = 400;
                       // Closing the connection makes the client stop sending the body.
                       res.set_header("Connection", "close");
                     });
  ASSERT_TRUE(refusing.Start());
  EndpointSettings ep = Endpoints();
  // The client has to accept this server's certificate, so the endpoint CA file is switched to it.
  ep.CaFile = refusing.CaFile().string();
  SetEndpointsForTest(ep);
  fast.budget = 0ms;  // no second request to overwrite what the first one carried
  const auto answer = UploadFileToSession(refusing.Url("/session"), file, kSize, nullptr, fast);
  // The refusal may beat the first body bytes or arrive as a broken send; either way no success.
  EXPECT_TRUE(answer.status == 400 || answer.status == 0) << answer.status;
  EXPECT_EQ(length, std::to_string(kSize));
  // The last byte index is kSize - 1.
  EXPECT_EQ(range, "bytes 0-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize));
}

// The first run searches, creates the folder, uploads and shares, then returns the link the
// service gave with usp=drivesdk. The status texts come in that order.
TEST_F(DriveClientTest, UploadJobGivesTheLinkOrTheFallbackAndReportsFailures) {
  const auto file = Root() / "replays" / "clip.mp4";
  WritePatternFile(file, 1000);
  std::vector<std::string> statuses;
  auto status = [&](const std::string& t) { statuses.push_back(t); };
  auto result = RunUpload(file, DataFolder(), status, nullptr, fast);
  ASSERT_EQ(result.code, 0) << result.message;
  const std::string id = google->LastFileId();
  EXPECT_EQ(result.link, server->BaseUrl() + "/file/d/" + id + "/view?usp=drivesdk");
  EXPECT_TRUE(google->Shared(id));
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"Checking Google Drive folder...", "Creating 'QUORVEL Replays' folder...",
                                      "Starting upload...", "Uploading...", "Setting share permissions..."}));

  // When the link lookup fails with 500, the upload still succeeds with the fallback link built
  // from the id, with no warning.
  google->web_link_status = 500;
  result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(result.link, FallbackShareLink(google->LastFileId()));
  EXPECT_EQ(result.link, server->BaseUrl() + "/file/d/" + google->LastFileId() + "/view?usp=sharing");
  EXPECT_EQ(result.warning, "");

  // A share the service refused still gives the link, with a word for the user.
  google->share_status = 403;
  result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  ASSERT_EQ(result.code, 0);
  EXPECT_FALSE(result.link.empty());
  EXPECT_EQ(result.warning, kShareFailed);
  EXPECT_FALSE(google->Shared(google->LastFileId()));
  // Reset so the runs below share normally.
  google->share_status = 200;

  // The folder the user has since deleted: found missing, made again, and remembered.
  const std::string old_folder = CachedDriveFolderId();
  // The cached id now names a deleted folder. The upload finds it missing, creates a new one, and
  // leaves only that folder.
  google->DeleteFolder(old_folder);
  result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  ASSERT_EQ(result.code, 0) << result.message;
  const std::string new_folder = CachedDriveFolderId();
  EXPECT_NE(new_folder, old_folder);
  EXPECT_EQ(google->Folders(), std::vector<std::string>{new_folder});
  SetCachedDriveFolderId("");
  (void)LoadDriveTokens(DataFolder());
  EXPECT_EQ(CachedDriveFolderId(), new_folder);  // the token file names the new folder

  // A file that cannot be opened fails with code 3.
  result = RunUpload(Root() / "missing.mp4", DataFolder(), nullptr, nullptr, fast);
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(result.message, "Cannot access the selected file.");
}

TEST_F(DriveClientTest, ExpiredTokenIsRefreshedAndARefusedRefreshFallsBackToSignIn) {
  const auto file = Root() / "replays" / "clip.mp4";
  WritePatternFile(file, 100);
  // The saved tokens are marked as expired one second ago, so the upload must refresh first. The
  // refresh keeps the same refresh token.
  DriveTokens expired = LoadDriveTokens(DataFolder());
  expired.expires_at = UnixNow() - 1;
  SaveDriveTokens(DataFolder(), expired);
  std::vector<std::string> statuses;
  auto status = [&](const std::string& t) { statuses.push_back(t); };
  ASSERT_EQ(RunUpload(file, DataFolder(), status, nullptr, fast).code, 0);
  EXPECT_EQ(statuses.front(), "Refreshing Google Drive token...");
  EXPECT_EQ(LoadDriveTokens(DataFolder()).refresh_token, expired.refresh_token);

  // The network is down: saying so beats sending the user to a sign-in page that cannot load.
  int browsers = 0;
  SetBrowserOpener([&browsers](const std::string&) {
    ++browsers;
    return false;  // and no browser either
  });
  const EndpointSettings reachable = Endpoints();
  EndpointSettings down = reachable;
  // A token endpoint that cannot be reached, so the refresh fails to connect.
  down.OAuthTokenEndpoint = "https://127.0.0.1:1/token";
  SetEndpointsForTest(down);
  SaveDriveTokens(DataFolder(), expired);
  auto result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  // An unreachable refresh gives code 1 and kRefreshUnreachable, opens no browser, and keeps the
  // token file.
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.message, kRefreshUnreachable);
  EXPECT_EQ(browsers, 0);
  EXPECT_EQ(LoadDriveTokens(DataFolder()).refresh_token, expired.refresh_token);  // kept for a later try
  SetEndpointsForTest(reachable);

  // A revoked token is forgotten and the browser sign-in asked for again.
  expired.refresh_token = "revoked";
  SaveDriveTokens(DataFolder(), expired);
  statuses.clear();
  result = RunUpload(file, DataFolder(), status, nullptr, fast);
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.message, "Google sign-in failed or timed out.");
  EXPECT_EQ(browsers, 1);
  EXPECT_FALSE(std::filesystem::exists(DataFolder() / kDriveTokenFileName));
}

TEST_F(DriveClientTest, AFileNameWithQuotesAndBackslashesUploadsUnderItsOwnName) {
  // The raw string keeps the quotes and backslashes as written; the name must survive as uploaded
  // metadata unchanged.
  const auto file = Root() / "replays" / R"(clip "final" \ cut",".mp4)";
  WritePatternFile(file, 100);
  const auto result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_EQ(google->UploadedName(google->LastFileId()), file.filename().string());
}

TEST_F(DriveClientTest, ASendTheServiceKeptOnlyPartOfResumesFromTheConfirmedRange) {
  // 5 * 1048576 + 11 = 5242891 bytes, and the service keeps only 3 * 1048576 + 5 = 3145733 of the
  // first send. Its 308 answer names that range. The client resumes straight from there, so the
  // last Content-Range reads bytes 3145733-5242890/5242891.
  constexpr std::uint64_t kSize = 5 * 1024 * 1024 + 11;
  const auto file = Root() / "replays" / "partly.mp4";
  WritePatternFile(file, kSize);
  constexpr std::int64_t kKept = 3 * 1024 * 1024 + 5;
  google->keep_next_upload_only = kKept;
  const auto result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_EQ(ReadFile(*google->UploadedFile(google->LastFileId())), ReadFile(file));
  EXPECT_EQ(SeenHeader("/upload/drive/v3/files", "Content-Range"),
            "bytes " + std::to_string(kKept) + "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize));
  EXPECT_EQ(CallsTo("PUT /upload/drive/v3/files"), 2u);  // no question needed: the 308 said it
}

// Each change runs once the last byte is sent, before the stored copy is compared. The result is
// code 2 with kCopyDiffers and no link, and the uploaded file is deleted, not shared.
TEST_F(DriveClientTest, ACopyThatDiffersFromTheFileFailsWithoutALink) {
  // The file changes once its last byte went out, as a replay still being written would.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
  };
  const Case cases[] = {
      {"the file grew", [](const std::filesystem::path& f) { std::ofstream(f, std::ios::app) << "more"; }},
      {"a byte changed",
       [](const std::filesystem::path& f) {
         std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
         io.seekg(10);
         const char was = static_cast<char>(io.get());
         io.seekp(10);
         // Flipping every bit of byte 10 makes it differ for sure while the size stays the same.
         io.put(static_cast<char>(~was));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = Root() / "replays" / "changing.mp4";
    WritePatternFile(file, 2000);
    auto progress = [&](std::uint64_t sent, std::uint64_t total) {
      if (sent == total) c.change(file);
    };
    const auto result = RunUpload(file, DataFolder(), nullptr, progress, fast);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.message, kCopyDiffers);
    EXPECT_TRUE(result.link.empty());
    EXPECT_FALSE(google->Shared(google->LastFileId()));
    EXPECT_TRUE(google->Deleted(google->LastFileId()));  // no stray copy left in the player's Drive
  }
  // Unchanged, the same file passes the check.
  const auto file = Root() / "replays" / "steady.mp4";
  WritePatternFile(file, 2000);
  EXPECT_EQ(RunUpload(file, DataFolder(), nullptr, nullptr, fast).code, 0);
}

// Bodies that are cut off, not an object, or followed by extra text are refused with 400, both
// when creating a file and when starting a resumable session.
TEST_F(DriveClientTest, TheStandInRefusesBrokenJsonAndRangesThatDoNotFit) {
  const std::string api = server->BaseUrl();
  const std::string token = tokens.access_token;
  for (const char* body : {"{\"name\":\"QUORVEL Replays\",", "[]", "{\"name\":\"a\"}{"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(DriveHttpRequest("POST", api + "/drive/v3/files", token, "application/json", body).status, 400);
    EXPECT_EQ(DriveHttpRequest("POST", api + "/upload/drive/v3/files?uploadType=resumable", token,
                               "application/json; charset=UTF-8", body, {"X-Upload-Content-Length: 10"})
                  .status,
              400);
  }
  const auto file = Root() / "replays" / "ten.mp4";
  WritePatternFile(file, 10);
  const std::string session = Session(file, 10);
  ASSERT_FALSE(session.empty());
  const std::string bytes = ReadFile(file);
  struct Step {
    const char* range;
    std::string body;
    int status;
  };
  // All steps use one session in order, so the accepted first half decides what the later steps
  // may send.
  const Step steps[] = {
      {"bytes 5-9/10", bytes.substr(5), 400},     // a gap: the session holds nothing yet
      {"bytes 0-9/11", bytes, 400},               // another total
      {"bytes 0-10/10", bytes + "x", 400},        // past the end
      {"bytes 0-9/10", bytes.substr(0, 5), 400},  // fewer bytes than the range names
      {"bytes 0-4/10", bytes.substr(0, 5), 308},  // the first half
      {"bytes 0-4/10", bytes.substr(0, 5), 400},  // again from the start
      {"bytes 5-9/10", bytes.substr(5), 200},     // the rest
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.range);
    const auto answer =
        DriveHttpRequest("PUT", session, "", "video/mp4", step.body, {std::string("Content-Range: ") + step.range});
    EXPECT_EQ(answer.status, step.status) << answer.body;
    if (step.status == 308) {
      // The 308 answer names the bytes the session holds.
      EXPECT_EQ(answer.range, "bytes=0-4");
    }
    if (step.status == 200) {
      // An empty result means the final answer names this file's size and MD5.
      EXPECT_EQ(StoredCopyDiffers(answer.body, file, 10), "");
    }
  }
}

// StoredCopyDiffers returns empty only when the answer's size and md5Checksum both match the file.
// A missing field, a wrong value or text that is not JSON reports a difference. The size is
// accepted as a string or a number.
TEST(StoredCopyTest, TheAnswerMustNameTheSizeAndMd5OfTheFile) {
  const auto folder = testing_support::MakeTempFolder("stored-copy");
  const auto file = folder / "clip.mp4";
  testing_support::WriteFile(file, "hello");
  const std::string md5 = "5d41402abc4b2a76b9719d911017c592";  // of "hello"
  struct Case {
    std::string answer;
    bool same;
  };
  const Case cases[] = {
      {R"({"id":"f","size":"5","md5Checksum":")" + md5 + R"("})", true},
      {R"({"id":"f","size":"4","md5Checksum":")" + md5 + R"("})", false},
      {R"({"id":"f","size":"5","md5Checksum":"00000000000000000000000000000000"})", false},
      {R"({"id":"f","md5Checksum":")" + md5 + R"("})", false},
      {R"({"id":"f","size":"5"})", false},
      {R"({"id":"f","size":5,"md5Checksum":")" + md5 + R"("})", true},  // a number is read too
      {"not json", false},
  };
  for (const auto& c : cases) {
    // Empty means the copy is taken as the same file.
    EXPECT_EQ(StoredCopyDiffers(c.answer, file, 5).empty(), c.same) << c.answer;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
