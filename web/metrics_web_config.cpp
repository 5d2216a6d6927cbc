/*
 * Loads the metrics endpoint's web configuration and checks it fully before anything serves with
 * it. LoadMetricsWebConfig reads the file and hands the YAML to Parse, which refuses unknown keys,
 * reads the certificate and key relative to the file's folder, test-loads them with GnuTLS, and
 * checks that each user's hash has the bcrypt shape and that the system's crypt accepts it. Any
 * failure stops at the first problem and leaves one message in `error`. BcryptMatches later checks
 * a password by hashing it again with the stored hash as the setting.
 */
#include "web/metrics_web_config.h"

#include <crypt.h>
#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace talvik {
namespace {

// A bcrypt hash: "$2b$", two digits of cost, "$", 53 characters of salt and digest.
constexpr std::size_t kBcryptLength = 60;
// Only these three variants pass LooksLikeBcrypt; a 60-character hash with any other prefix is
// refused before crypt sees it.
constexpr std::string_view kBcryptPrefixes[] = {"$2b$", "$2y$", "$2a$"};

// Returns false only when the file cannot be opened or the read went bad; an empty file succeeds
// with empty text.
bool ReadWhole(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream whole;
  whole << in.rdbuf();
  text = whole.str();
  return !in.bad();
}

// Keys the format defines that Talvik does not implement are refused by
// name rather than ignored: a setting that silently does nothing is worse.
std::string UnknownKey(const YAML::Node& map, std::initializer_list<std::string_view> known, std::string_view where) {
  // Builds the allowed keys as "a, b" for the message, e.g. "tls_server_config: client_auth_type
  // is not supported (only cert_file, key_file)"; the first unknown key met is reported, and an
  // empty result means every key is known. A non-scalar key makes as<std::string> throw, which
  // LoadMetricsWebConfig reports.
  std::string list;
  for (const std::string_view key : known) list.append(list.empty() ? "" : ", ").append(key);
  for (const auto& entry : map) {
    const std::string key = entry.first.as<std::string>();
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return std::string(where) + key + " is not supported (only " + list + ")";
    }
  }
  return {};
}

std::string LineOf(const YAML::Node& node) {
  return node.Mark().line >= 0 ? "line " + std::to_string(node.Mark().line + 1) + ": " : std::string();
}

// The certificate and key as GnuTLS (the server's TLS) will load them.
std::string CheckKeyPair(const std::string& cert, const std::string& key) {
  // The credentials exist only for this trial load and are freed at once; the server loads the
  // pair again from the stored PEM texts.
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) < 0) return "cannot allocate TLS credentials";
  gnutls_datum_t cert_datum{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())),
                            static_cast<unsigned>(cert.size())};
  gnutls_datum_t key_datum{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                           static_cast<unsigned>(key.size())};
  const int result =
      gnutls_certificate_set_x509_key_mem2(credentials, &cert_datum, &key_datum, GNUTLS_X509_FMT_PEM, nullptr, 0);
  gnutls_certificate_free_credentials(credentials);
  return result < 0 ? std::string(gnutls_strerror(result)) : std::string();
}

// Only the length and prefix are checked here; whether the rest is usable is left to crypt_rn in
// Parse.
bool LooksLikeBcrypt(std::string_view hash) {
  if (hash.size() != kBcryptLength) return false;
  for (const std::string_view prefix : kBcryptPrefixes) {
    if (hash.starts_with(prefix)) return true;
  }
  return false;
}

std::optional<MetricsWebConfig> Parse(const YAML::Node& root, const std::filesystem::path& folder,
                                      std::string& error) {
  MetricsWebConfig config;
  // YAML::Load of an empty text gives a null root, so an empty file yields the default
  // configuration.
  if (root.IsNull()) return config;  // an empty file: plain HTTP, no passwords
  if (!root.IsMap()) {
    error = "needs a mapping with tls_server_config and basic_auth_users";
    return std::nullopt;
  }
  if (error = UnknownKey(root, {"tls_server_config", "basic_auth_users"}, ""); !error.empty()) return std::nullopt;

  // A key present with no value, e.g. "tls_server_config:" alone, counts as absent.
  if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull()) {
    if (!tls.IsMap()) {
      error = LineOf(tls) + "tls_server_config needs cert_file and key_file";
      return std::nullopt;
    }
    if (error = UnknownKey(tls, {"cert_file", "key_file"}, "tls_server_config: "); !error.empty()) {
      return std::nullopt;
    }
    std::string pem[2];
    const char* keys[2] = {"cert_file", "key_file"};
    for (int i = 0; i < 2; ++i) {
      const YAML::Node name = tls[keys[i]];
      if (!name || !name.IsScalar() || name.Scalar().empty()) {
        error = "tls_server_config needs " + std::string(keys[i]);
        return std::nullopt;
      }
      // Relative names are joined to the configuration file's folder; an absolute name replaces
      // that folder under std::filesystem's operator/.
      const std::filesystem::path path = folder / name.Scalar();
      if (!ReadWhole(path, pem[i])) {
        error = LineOf(name) + std::string(keys[i]) + " " + path.string() + " cannot be read";
        return std::nullopt;
      }
    }
    if (const std::string problem = CheckKeyPair(pem[0], pem[1]); !problem.empty()) {
      error = "tls_server_config: the certificate and key cannot be used: " + problem;
      return std::nullopt;
    }
    config.cert_pem = std::move(pem[0]);
    config.key_pem = std::move(pem[1]);
  }

  if (const YAML::Node users = root["basic_auth_users"]; users && !users.IsNull()) {
    if (!users.IsMap()) {
      error = LineOf(users) + "basic_auth_users needs a mapping of user names to bcrypt hashes";
      return std::nullopt;
    }
    for (const auto& entry : users) {
      const std::string name = entry.first.as<std::string>();
      const YAML::Node hash = entry.second;
      // Basic authentication separates user and password at the first colon, so a name holding one
      // could never be matched.
      if (name.empty() || name.find(':') != std::string::npos) {
        error = LineOf(entry.first) + "basic_auth_users: the user name '" + name + "' is empty or holds a colon";
        return std::nullopt;
      }
      if (!hash.IsScalar() || !LooksLikeBcrypt(hash.Scalar())) {
        error = LineOf(hash) + "basic_auth_users: " + name + " needs a bcrypt hash ($2y$..., 60 characters)";
        return std::nullopt;
      }
      // The system's crypt must take it: a hash it cannot check would lock everyone out.
      const auto data = std::make_unique<crypt_data>();
      // An empty phrase is enough: crypt_rn returns null when it cannot use the hash as a setting,
      // whatever the password.
      if (crypt_rn("", hash.Scalar().c_str(), data.get(), sizeof *data) == nullptr) {
        error = LineOf(hash) + "basic_auth_users: the system's crypt cannot check " + name + "'s hash";
        return std::nullopt;
      }
      // If a name repeats, std::map's emplace keeps the first hash.
      config.users.emplace(name, hash.Scalar());
    }
    // Basic authentication sends the password itself: over plain HTTP anyone
    // on the way reads it.
    if (!config.users.empty() && !config.tls()) {
      error = "basic_auth_users needs tls_server_config: without TLS the passwords cross the network in the clear";
      return std::nullopt;
    }
  }
  return config;
}

}  // namespace

std::optional<MetricsWebConfig> LoadMetricsWebConfig(const std::filesystem::path& file, std::string& error) {
  std::string text;
  // This message already names the file, so it returns before the prefix below is added.
  if (!ReadWhole(file, text)) {
    error = file.string() + " cannot be read";
    return std::nullopt;
  }
  std::optional<MetricsWebConfig> config;
  try {
    config = Parse(YAML::Load(text), file.parent_path(), error);
  } catch (const YAML::Exception& problem) {
    // The parser's own words, already with the line and column.
    error = problem.what();
    config.reset();
  }
  if (!config) error = file.string() + ": " + error;
  return config;
}

// With the stored hash as setting, crypt_rn reuses its cost and salt, so the right password
// reproduces the whole hash.
bool BcryptMatches(const std::string& hash, std::string_view password) {
  const std::string phrase(password);
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(phrase.c_str(), hash.c_str(), data.get(), sizeof *data);
  if (result == nullptr) return false;
  const std::string_view computed(result);
  // A result of another length cannot match, and the loop below then only reads indexes both
  // strings have.
  if (computed.size() != hash.size()) return false;
  // The whole string compared, whatever differs first.
  unsigned char differ = 0;
  for (std::size_t i = 0; i < hash.size(); ++i) differ |= static_cast<unsigned char>(computed[i] ^ hash[i]);
  return differ == 0;
}

}  // namespace talvik
