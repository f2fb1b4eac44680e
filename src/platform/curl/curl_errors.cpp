/*
 * Translates libcurl result codes into the WinHTTP-style numbers of http_error that callers of the
 * HTTP interface check.
 */
#include "platform/curl/curl_handles.h"
#include "platform/http.h"

namespace platform::curl {

unsigned WinHttpErrorFor(CURLcode code) {
  namespace e = http_error;
  // Several libcurl codes share one number: every TLS and certificate failure becomes
  // kSecureFailure, and a dropped or truncated transfer becomes kConnectionError. Any code not
  // listed becomes kInternalError, and only CURLE_OK gives 0.
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return e::kUnrecognizedScheme;
    case CURLE_URL_MALFORMAT:
      return e::kInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return e::kNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return e::kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return e::kTimeout;
    case CURLE_TOO_MANY_REDIRECTS:
      return e::kRedirectFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return e::kInvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return e::kSecureFailure;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return e::kConnectionError;
    // The same number the platform layer gives when no HTTP backend is installed.
    case CURLE_OUT_OF_MEMORY:
      return e::kOutOfHandles;
    default:
      return e::kInternalError;
  }
}

}  // namespace platform::curl
