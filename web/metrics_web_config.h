// --metrics-web-config FILE: HTTPS and basic authentication for the metrics
// endpoint, in the web configuration format of Prometheus' exporters:
//
//   tls_server_config:
//     cert_file: sensor.crt        # PEM; relative to the file's folder
//     key_file: sensor.key
//   basic_auth_users:
//     prometheus: $2y$10$...       # bcrypt, as htpasswd -B makes them
//
// Passwords are checked by the system's crypt (libxcrypt), never here.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace talvik {

struct MetricsWebConfig {
  std::string cert_pem;  // empty: plain HTTP
  std::string key_pem;
  std::map<std::string, std::string, std::less<>> users;  // name -> bcrypt hash; empty: no authentication

  bool tls() const { return !cert_pem.empty(); }
};

// The file read and checked (the YAML, the keys it may hold, the
// certificate and key, each hash); nullopt with one line in `error` saying
// what is wrong where.
std::optional<MetricsWebConfig> LoadMetricsWebConfig(const std::filesystem::path& file, std::string& error);

// Whether `password` matches the bcrypt `hash` ($2b$, $2y$ or $2a$).
bool BcryptMatches(const std::string& hash, std::string_view password);

}  // namespace talvik
