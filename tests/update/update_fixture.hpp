/*
 * Plays the update service and the package host for the updater tests from one local HTTPS server
 * that answers to two host names. A test sets the reply with answer() or offer(), builds a request
 * with check_request(), and afterwards reads the counters, the received headers and the logged
 * events. Server threads and the test share this state, so each access to it takes the owning
 * object's mutex.
 */
#pragma once
// A fake update service over HTTPS and the request that points a check at it.

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "minisign_keys.hpp"
#include "testlib/https_fixture.hpp"
#include "testlib/testlib.hpp"
#include "update/desktop_updater.hpp"

namespace ostrel::desktop_updater::testing {

struct Event {
  std::string name;
  Json details;
};

// Collects diagnostics in the order they arrive. The sink keeps a pointer to the log, so the log
// must outlive each request that carries it.
class EventLog {
 public:
  DiagnosticsSink sink() {
    return [this](std::string_view name, Json details) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::move(details)});
    };
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can walk the events without holding the lock.
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // Goes through events() and takes no lock of its own, because std::mutex must not be locked
    // twice by one thread.
    for (const auto &e : events()) out.push_back(e.name);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

inline const UpdateTarget kMacos{"macos", "aarch64"};

// Serves GET /base/api/v2/desktop/updates/darwin/aarch64 with the status and
// body set by the test, and the package at /pkg/app.zip.
class UpdateService {
 public:
  // Both routes are registered before the server starts. Until a test sets a reply, a check gets
  // status 204 without a body, meaning that nothing is offered.
  UpdateService() : https_("updates.test", {"pkg.test"}) {
    https_.server().Get("/base/api/v2/desktop/updates/darwin/aarch64",
                        [this](const httplib::Request &req, httplib::Response &res) {
                          std::lock_guard lock(mutex_);
                          authorization_ = req.get_header_value("Authorization");
                          ++checks_;
                          res.status = status_;
                          if (!body_.empty()) res.set_content(body_, "application/json");
                        });
    https_.server().Get("/pkg/app.zip",
                        [this](const httplib::Request &req, httplib::Response &res) {
                          std::lock_guard lock(mutex_);
                          // Kept apart from the header of the check, so a test can tell whether
                          // the bearer token was also sent to the package host.
                          package_authorization_ = req.get_header_value("Authorization");
                          ++downloads_;
                          res.status = package_status_;
                          res.set_content(package_, "application/octet-stream");
                        });
    https_.start();
  }

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // A manifest offering `version` signed by `key` over the package.
  void offer(const std::string &version, const testing_minisign::TestKey &key,
             const std::string &package) {
    // Package and manifest change under one lock, so a request never sees the manifest of one with
    // the bytes of the other. A status set by package_status() stays in force. Calling
    // package_url() below is fine while the lock is held, since it takes none.
    std::lock_guard lock(mutex_);
    package_ = package;
    status_ = 200;
    body_ = Json{{"version", version},
                 {"notes", "n"},
                 {"pub_date", "2026-12-01T10:00:00Z"},
                 {"url", package_url() + "?token=secret"},
                 {"signature", key.signature_b64(package)}}
                .dump();
  }
  void package_status(int status) {
    std::lock_guard lock(mutex_);
    package_status_ = status;
  }
  std::string package_url() const {
    return "https://pkg.test:" + std::to_string(https_.port()) + "/pkg/app.zip";
  }
  // The path ends in /base/, and the check adds api/v2/desktop/updates/darwin/aarch64 to reach the
  // first route.
  std::string service_url() const {
    return "https://updates.test:" + std::to_string(https_.port()) + "/base/";
  }
  http::ClientConfig client() const {
    http::ClientConfig config;
    config.ca_file = https_.ca_file().string();
    // Neither host name exists in DNS, so each needs its own host:port:address entry that leads to
    // 127.0.0.1.
    config.resolve = {https_.resolve_entry(),
                      "pkg.test:" + std::to_string(https_.port()) + ":127.0.0.1"};
    return config;
  }
  int checks() {
    std::lock_guard lock(mutex_);
    return checks_;
  }
  int downloads() {
    std::lock_guard lock(mutex_);
    return downloads_;
  }
  // Holds the value from the latest check; it is empty before the first one and also when the
  // header was not sent.
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::string package_authorization() {
    std::lock_guard lock(mutex_);
    return package_authorization_;
  }

 private:
  testlib::HttpsFixture https_;
  std::mutex mutex_;
  int status_ = 204;
  std::string body_;
  std::string package_;
  int package_status_ = 200;
  int checks_ = 0, downloads_ = 0;
  std::string authorization_, package_authorization_;
};

// A check request against the service with the macOS row of the endpoint table.
inline CheckRequest check_request(const UpdateService &service, const std::filesystem::path &cache,
                                  const testing_minisign::TestKey &key, EventLog &log) {
  CheckRequest r;
  r.updater_enabled = true;
  r.service_url = service.service_url();
  r.access_token = "tok";
  r.platform = kMacos;
  // Lower than the 2.0.0 that the download tests offer, so the offer counts as an update.
  r.current_version = "1.0.0";
  r.cache_dir = cache;
  r.public_key = key.public_key_b64();
  r.client = service.client();
  r.diagnostics = log.sink();
  return r;
}

}  // namespace ostrel::desktop_updater::testing
