#include "update/tls_host.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace update {
namespace {

TEST(TlsHost, IpAddressHostsAndTheCertificateNamesThem) {
  for (const char* ip : {"127.0.0.1", "10.231.0.1", "::1", "[::1]", "[2001:db8::7]"})
    EXPECT_TRUE(IsIpHost(ip)) << ip;
  // "[]" is empty once its brackets are stripped, so like "" it is refused before parsing; three
  // or five numbers don't make an IPv4 address.
  for (const char* name : {"localhost", "cdn.example", "", "[]", "127.0.0", "1.2.3.4.5"})
    EXPECT_FALSE(IsIpHost(name)) << name;

  support::TempDir tmp;
  auto ca = support::TestCA::Create(tmp.path());
  ASSERT_TRUE(ca) << ca.error().message();
  const std::string pem = support::ReadFile(ca->server_pem.string());
  EXPECT_TRUE(CertificateNamesIp(pem, "127.0.0.1"));
  auto other = CertificateNamesIp(pem, "127.0.0.2");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "TLS certificate doesn't name 127.0.0.2");
  // A DNS name the certificate has is not an IP address entry.
  EXPECT_FALSE(CertificateNamesIp(pem, "localhost"));
  // Without an end line no certificate can be parsed, so the read error comes before any host is
  // compared.
  auto broken = CertificateNamesIp("-----BEGIN CERTIFICATE-----\nAAAA\n", "127.0.0.1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "TLS certificate can't be read");
}

}  // namespace
}  // namespace update
