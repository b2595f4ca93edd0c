// Test helper, never shipped: adds a DER-encoded CA certificate to the LocalMachine "Root" store of
// the Windows (Wine) installation it runs in, so that the program's unchanged certificate checks
// accept the service stand-in. Run only inside a test prefix.
//
//   kerbstone_import_ca.exe CA.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kerbstone_import_ca CA.der\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "import_ca: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<BYTE> der;
    BYTE buffer[4096];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) der.insert(der.end(), buffer, buffer + read);
    std::fclose(file);
    if (der.empty()) {
        std::fprintf(stderr, "import_ca: %s is empty\n", argv[1]);
        return 1;
    }

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    if (store == nullptr) {
        std::fprintf(stderr, "import_ca: cannot open the Root store (%lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        std::fprintf(stderr, "import_ca: the certificate was not added (%lu)\n", error);
        return 1;
    }
    return 0;
}
