// Chores of the Windows end-to-end test inside its Wine prefix:
//   wine-test-helper trust-ca <cert.pem>
//     adds the certificate (PEM or DER) to the machine's trusted roots, so
//     the launcher's TLS accepts the test servers, and removes the test CAs
//     of earlier runs;
//   wine-test-helper hold <file> <ready-file>
//     opens <file> with no sharing, as a running game holds its files, then
//     creates <ready-file> and waits until it is killed.
// Exits 0 on success, 1 with a line on standard error otherwise.
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "wine-test-helper: %s: error %lu\n", what, GetLastError());
  return 1;
}

bool ReadAll(const wchar_t* path, std::string& out) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[65536];
  DWORD n = 0;
  bool ok;
  while ((ok = ReadFile(h, buf, sizeof buf, &n, nullptr)) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return ok;
}

int TrustCA(const wchar_t* path) {
  std::string pem;
  if (!ReadAll(path, pem)) return Fail("read certificate");
  std::vector<BYTE> der(pem.size());
  DWORD size = static_cast<DWORD>(der.size());
  // CRYPT_STRING_ANY also takes DER as it is.
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_ANY,
                            der.data(), &size, nullptr, nullptr)) {
    return Fail("decode certificate");
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) return Fail("open the Root store");
  // Test CAs of earlier runs go: each run makes a fresh one by the same name.
  PCCERT_CONTEXT old = nullptr;
  while ((old = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                           L"Vantorra Test CA", nullptr)) != nullptr) {
    if (!CertDeleteCertificateFromStore(old)) break;  // frees `old`
  }
  bool ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  int rc = ok ? 0 : Fail("add the certificate");
  CertCloseStore(store, 0);
  return rc;
}

int Hold(const wchar_t* path, const wchar_t* ready) {
  HANDLE h = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("open the held file");
  HANDLE r = CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (r == INVALID_HANDLE_VALUE) return Fail("create the ready file");
  CloseHandle(r);
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc == 3 && std::wstring(argv[1]) == L"trust-ca") return TrustCA(argv[2]);
  if (argc == 4 && std::wstring(argv[1]) == L"hold") return Hold(argv[2], argv[3]);
  std::fprintf(stderr, "usage: wine-test-helper trust-ca <cert> | hold <file> <ready-file>\n");
  return 2;
}
