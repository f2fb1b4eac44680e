#pragma once
// What each part of the demo world gets when the server starts: the bound server (routes added
// before the catch-all file route), its base URL, the folders, and the endpoints file being
// written, to which a part appends its own "Key=value" lines.
#include <httplib.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "support/release_signer.h"

struct DemoWorld {
  httplib::SSLServer& server;
  std::string base;             // "https://127.0.0.1:<port>"
  std::filesystem::path www;    // static files
  std::filesystem::path state;  // made at start: certificates, generated archives, uploads
  std::ostream& endpoints;      // the [Endpoints] section being written
};

// One registration function per part of the demo world; main() calls each once.
// Add a declaration here and one call in devserver.cpp.
void RegisterGoogleStandIns(DemoWorld& world);
void RegisterUpdateServers(DemoWorld& world);
// The demo runner and the 41-yard client archive (launch_demo.cpp).
void RegisterLaunchDemo(DemoWorld& world);
// The game client archives the install worker downloads (demo_client.cpp).
void RegisterDemoClient(DemoWorld& world);
// The demo world's update key, made at start: it signs every release the demo serves and its
// public half goes into the endpoints file.
const testing_support::SigningKey& DemoSigningKey();
