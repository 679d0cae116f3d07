#pragma once
// The crash backend (tools/q472-host) on a local HTTPS host; its reports go to a
// folder of their own.
#include <string>
#include <utility>

#include "q472-host/crash_backend.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace testing_support {

struct CrashHost {
  TempDir reports;
  HttpsServer https;
  explicit CrashHost(CrashBackendOptions options = {}) {
    options.folder = reports.path();
    mount_crash_backend(https.server(), std::move(options));
    https.start();
  }
  std::string url() const { return https.base_url() + "/crash"; }
};

}  // namespace testing_support
