#include "support/tls_fixture.h"

#include "q472-host/connections.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace testing_support {

namespace {

// ThreadSanitizer does not follow the host through OpenSSL, which is not built with
// it: a host thread reads its socket inside libcrypto, the socket is closed inside the
// host library, and a later file of the launcher that gets the same descriptor number
// shows as a race with that read. The host's own threads are therefore not watched;
// the launcher's threads, their TLS reads included, are.
struct UnwatchedByTsan {
#if defined(__SANITIZE_THREAD__)
  UnwatchedByTsan() { __tsan_ignore_thread_begin(); }
  ~UnwatchedByTsan() { __tsan_ignore_thread_end(); }
#endif
};

// The host's pool: every connection runs unwatched.
class HostPool : public httplib::TaskQueue {
 public:
  explicit HostPool(std::size_t n) : pool_(n) {}
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([fn = std::move(fn)] {
      [[maybe_unused]] const UnwatchedByTsan unwatched;
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

EVP_PKEY* make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, iss, NID_ext_key_usage, "serverAuth");
    add_ext(cert, iss, NID_subject_alt_name,
            "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,IP:127.0.0.5,"
            "IP:127.0.0.6,IP:127.0.0.7,IP:127.0.0.8,IP:127.0.0.9");
    add_ext(cert, iss, NID_authority_key_identifier, "keyid:always");
  }
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

void write_pem_cert(const std::filesystem::path& p, X509* cert) {
  FILE* f = std::fopen(p.c_str(), "wb");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void write_pem_key(const std::filesystem::path& p, EVP_PKEY* key) {
  FILE* f = std::fopen(p.c_str(), "wb");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

TlsFiles make_files() {
  static TempDir dir;  // lives as long as the test program
  EVP_PKEY* ca_key = make_key();
  X509* ca = make_cert(ca_key, "Q472 test CA", nullptr, nullptr, 1, true);
  EVP_PKEY* key = make_key();
  X509* cert = make_cert(key, "localhost", ca, ca_key, 2, false);
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  write_pem_cert(files.ca, ca);
  write_pem_cert(files.cert, cert);
  write_pem_key(files.key, key);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return files;
}

}  // namespace

const TlsFiles& tls_files() {
  static const TlsFiles files = make_files();
  return files;
}

void trust_test_ca() { ::setenv("CURL_CA_BUNDLE", tls_files().ca.c_str(), 1); }

HttpsServer::HttpsServer()
    : server_(std::make_unique<httplib::SSLServer>(tls_files().cert.c_str(), tls_files().key.c_str())) {
  // As the q472-host program: downloaders keep many connections alive at once, so
  // every connection gets a thread and may carry many requests.
  server_->new_task_queue = [] { return new HostPool(48); };
  server_->set_keep_alive_max_count(10000);
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::start(const std::string& host, int port) {
  host_ = host;
  const q472_host::ConnectionSettings connections(*server_, 48);
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    if (!server_->bind_to_port(host, port)) throw std::runtime_error("cannot listen on " + host);
    port_ = port;
  }
  if (port_ <= 0) throw std::runtime_error("cannot listen on " + host);
  connections.listen_backlog();
  thread_ = std::thread([this] {
    [[maybe_unused]] const UnwatchedByTsan unwatched;
    server_->listen_after_bind();
  });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpsServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpsServer::base_url() const {
  return port_ == 443 ? "https://" + host_ : "https://" + host_ + ":" + std::to_string(port_);
}

}  // namespace testing_support
