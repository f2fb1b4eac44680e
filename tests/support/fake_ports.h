/*
 * Provides test doubles for the page, install, update and launch ports. Each fake has one
 * std::function per port operation: when that function is set it runs, and otherwise the call
 * forwards to Base(). Base() is the provider the fake displaced, or a built-in null object when
 * there was none. Override<Fake>() creates the fake, registers it through ports::Set and keeps
 * what Set hands back as inner. Overrides therefore stack: a second override of the same port
 * wraps the first, and a test can stub just the calls it cares about.
 */
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/ports.h"

namespace testing_support {

// Test providers for the ports. Each wraps the provider it replaced (or the null object): an
// operation a test sets runs instead, every other one goes on to the wrapped provider. Made
// through Override*(), which registers the fake and returns it.
template <class Port, class Null>
class Wrapping : public Port {
 protected:
  // Falls back to the owned null object only when no earlier provider was handed back.
  Port& Base() { return inner ? *inner : null; }

 public:
  // Owns the displaced provider and is filled by Override(); it is public so the free function can
  // set it.
  std::unique_ptr<Port> inner;

 private:
  // Each fake carries its own null object, so forwarding works even when inner is empty.
  Null null;
};

// Each std::function member shadows the override of the same name; leaving it empty keeps the
// wrapped behaviour.
class FakePage : public Wrapping<PagePort, NullPagePort> {
 public:
  std::function<void()> init_web_view, release_web_view, start_feed_fetch;
  std::function<void(bool)> post_state_to_web_view;
  std::function<void(const std::string&)> show_ui_modal, post_ui_json, deliver_web_message, post_hermes_line;
  std::function<std::int64_t()> cache_clear_stamp;

  // Every override below follows this same shape: run the test's function if set, else delegate.
  void InitWebView() override { init_web_view ? init_web_view() : Base().InitWebView(); }
  void ReleaseWebView() override { release_web_view ? release_web_view() : Base().ReleaseWebView(); }
  void PostStateToWebView(bool f) override {
    post_state_to_web_view ? post_state_to_web_view(f) : Base().PostStateToWebView(f);
  }
  void ShowUiModal(const std::string& n) override { show_ui_modal ? show_ui_modal(n) : Base().ShowUiModal(n); }
  void PostUiJson(const std::string& j) override { post_ui_json ? post_ui_json(j) : Base().PostUiJson(j); }
  void DeliverWebMessage(const std::string& j) override {
    deliver_web_message ? deliver_web_message(j) : Base().DeliverWebMessage(j);
  }
  void PostHermesLine(const std::string& l) override {
    post_hermes_line ? post_hermes_line(l) : Base().PostHermesLine(l);
  }
  void StartFeedFetch() override { start_feed_fetch ? start_feed_fetch() : Base().StartFeedFetch(); }
  // Value-returning operations return whichever path ran, so a stub fully decides the result.
  std::int64_t CacheClearStamp() override { return cache_clear_stamp ? cache_clear_stamp() : Base().CacheClearStamp(); }
};

// Stubs for the install port; same forwarding rule.
class FakeInstall : public Wrapping<InstallPort, NullInstallPort> {
 public:
  std::function<void(int)> apply_realm;
  std::function<void(const std::string&)> set_config_locale;
  std::function<void()> start_install_worker, check_client_programs_at_startup;

  void ApplyRealm(int r) override { apply_realm ? apply_realm(r) : Base().ApplyRealm(r); }
  void SetConfigLocale(const std::string& l) override {
    set_config_locale ? set_config_locale(l) : Base().SetConfigLocale(l);
  }
  void StartInstallWorker() override { start_install_worker ? start_install_worker() : Base().StartInstallWorker(); }
  void CheckClientProgramsAtStartup() override {
    check_client_programs_at_startup ? check_client_programs_at_startup() : Base().CheckClientProgramsAtStartup();
  }
};

// Stubs for the update port; the two bool operations return the stub's answer when set.
class FakeUpdate : public Wrapping<UpdatePort, NullUpdatePort> {
 public:
  std::function<bool()> web_runtime_present, check_and_bootstrap_ui_files;
  std::function<void()> bootstrap_web_runtime, run_launcher_update_check, check_and_bootstrap_ffmpeg_dlls,
      run_hermes_update_check, run_third_party_addon_updates, start_update_pass;
  std::function<void(bool)> ensure_desktop_shortcut;

  bool WebRuntimePresent() override { return web_runtime_present ? web_runtime_present() : Base().WebRuntimePresent(); }
  void BootstrapWebRuntime() override {
    bootstrap_web_runtime ? bootstrap_web_runtime() : Base().BootstrapWebRuntime();
  }
  bool CheckAndBootstrapUiFiles() override {
    return check_and_bootstrap_ui_files ? check_and_bootstrap_ui_files() : Base().CheckAndBootstrapUiFiles();
  }
  void EnsureDesktopShortcut(bool a) override {
    ensure_desktop_shortcut ? ensure_desktop_shortcut(a) : Base().EnsureDesktopShortcut(a);
  }
  void RunLauncherUpdateCheck() override {
    run_launcher_update_check ? run_launcher_update_check() : Base().RunLauncherUpdateCheck();
  }
  void CheckAndBootstrapFFmpegDlls() override {
    check_and_bootstrap_ffmpeg_dlls ? check_and_bootstrap_ffmpeg_dlls() : Base().CheckAndBootstrapFFmpegDlls();
  }
  void RunHermesUpdateCheck() override {
    run_hermes_update_check ? run_hermes_update_check() : Base().RunHermesUpdateCheck();
  }
  void RunThirdPartyAddonUpdates() override {
    run_third_party_addon_updates ? run_third_party_addon_updates() : Base().RunThirdPartyAddonUpdates();
  }
  void StartUpdatePass() override { start_update_pass ? start_update_pass() : Base().StartUpdatePass(); }
};

// Stubs for the launch port, enough to fake a running or stopped hermes process.
class FakeLaunch : public Wrapping<LaunchPort, NullLaunchPort> {
 public:
  std::function<bool()> hermes_running;
  std::function<void()> terminate_hermes;

  bool HermesRunning() override { return hermes_running ? hermes_running() : Base().HermesRunning(); }
  void TerminateHermes() override { terminate_hermes ? terminate_hermes() : Base().TerminateHermes(); }
};

// Registers a fake in front of the port's current provider.
template <class Fake>
Fake& Override() {
  // The reference is taken before ownership moves to the port registry; it stays valid only while
  // the registry holds the fake.
  auto fake = std::make_unique<Fake>();
  Fake& ref = *fake;
  // Swaps the fake in and keeps the returned provider as the one to forward to.
  ref.inner = ports::Set(std::move(fake));
  return ref;
}
// Shorthands, one per port, so tests need not spell the template argument.
inline FakePage& OverridePage() { return Override<FakePage>(); }
inline FakeInstall& OverrideInstall() { return Override<FakeInstall>(); }
inline FakeUpdate& OverrideUpdate() { return Override<FakeUpdate>(); }
inline FakeLaunch& OverrideLaunch() { return Override<FakeLaunch>(); }

}  // namespace testing_support
