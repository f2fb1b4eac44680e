/*
 * Builds one platform::Backends set from the curl, X11, GTK, portal and pipewire providers, then
 * hands it over as the process-wide backends.
 */
#include "support/backends/real_backends.h"

#include "platform/backends.h"
#include "platform/curl/curl_backend.h"
#include "platform/linux/linux_backend.h"
#include "platform/pipewire/pipewire_backend.h"
#include "platform/portal/portal_backend.h"
#include "platform/x11/x11_backend.h"

namespace testing_support {

void InstallRealBackends() {
  platform::Backends backends;
  platform::curl::AddTo(backends);
  platform::x11::AddTo(backends);
  platform::linux_gtk::AddTo(backends);
  platform::portal::AddTo(backends);
  platform::pipewire::AddTo(backends);
  // Ownership moves to the platform layer; the local set is empty afterwards.
  platform::InstallBackends(std::move(backends));
}

}  // namespace testing_support
