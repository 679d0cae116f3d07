#pragma once
// The crash backend of the local host: takes POSTed crash reports, keeps each as a
// file in a folder and answers with its id. Tests can make it answer otherwise.
// mount_crash_backend is called before the server starts; handlers run on the
// server's threads.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/slot.h"

struct CrashBackendOptions {
  std::filesystem::path folder;  // reports are stored here as report-<id>.json
  std::string path = "/crash";
  // Test behaviours. With answer_status set, nothing is stored and the answer is that
  // status with answer_body (any text, JSON or not; sent as application/json unless
  // answer_type says otherwise).
  std::optional<int> answer_status;
  std::string answer_body;
  std::string answer_type = "application/json";
  // When set, every answer waits until the flag turns true (at most hang_limit), so a
  // client sees no answer within its own limit.
  q472::Flag hold;
  std::chrono::milliseconds hang_limit{60'000};
};

void mount_crash_backend(httplib::Server& server, CrashBackendOptions options);
