#pragma once
// A certificate authority made at test time, and a server certificate it
// issued. Nothing here is committed: keys live in the test's temporary folder.

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::testlib {

struct TestCertificates {
  std::filesystem::path ca_cert;      // PEM, what clients trust
  std::filesystem::path server_cert;  // PEM, issued by the CA
  std::filesystem::path server_key;   // PEM, the server certificate's key
};

// Writes ca.pem, server.pem and server-key.pem into dir. The server
// certificate names every host in dns_names and the address 127.0.0.1.
TestCertificates make_test_certificates(const std::filesystem::path &dir,
                                        const std::vector<std::string> &dns_names = {"pkg.test"});

}  // namespace ostrel::testlib
