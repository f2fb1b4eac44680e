/*
 * Sets up a headless main window using MainWindowProc and the launch's routes. It replaces the
 * page hooks so Hermes lines are recorded in page_lines and state publishes are counted in
 * publishes. It also sets the runner endpoint to "wine". TearDown resets the Hermes host before
 * the app fixture tears down.
 */
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/endpoints.h"
#include "app/ports.h"
#include "support/fake_ports.h"
#include "app/shell/window_proc.h"
#include "game/hermes_host.h"
#include "game/install_launch.h"
#include "support/app_fixture.h"

namespace launch_testing {

// The headless window with the launch's port and routes, recording what reaches the page.
class LaunchFixture : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    desk->loop.SetWindowProc(MainWindowProc);
    desk->window.Create("QUORVEL Launcher", 875, 585);
    InstallLaunch();
    testing_support::OverridePage().post_hermes_line = [this](const std::string& line) { page_lines.push_back(line); };
    testing_support::OverridePage().post_state_to_web_view = [this](bool) { ++publishes; };
    EndpointSettings e;
    e.Runner = "wine";
    SetEndpointsForTest(e);
  }
  void TearDown() override {
    ResetHermesForTest();
    AppFixture::TearDown();
  }

  // An executable shell script.
  static std::filesystem::path Script(const std::filesystem::path& file, const std::string& body) {
    testing_support::WriteFile(file, "#!/bin/sh\n" + body);
    // The mode 0755 makes the file executable, so a test can start it as a program.
    chmod(file.c_str(), 0755);
    return file;
  }
  // Lists every dialog caption shown so far, in order.
  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    for (const auto& box : desk->dialogs.Shown()) out.push_back(box.caption);
    return out;
  }

  std::vector<std::string> page_lines;
  int publishes = 0;
};

}  // namespace launch_testing
