#pragma once
// A throw-away PKI made with the openssl tool, once per test binary: a test
// CA ("testca") and another one ("otherca"); leaves as DER with their PEM
// keys: "good" (test CA, localhost), "foreign" (other CA, localhost),
// "othername" (test CA, elsewhere.example), "expired" (test CA, localhost,
// valid in January 2020 only), "self" (self-signed, localhost) and "ip"
// (test CA, the address 127.0.0.1). Each leaf also as "<name>.pem"; the
// key of "good" encrypted under kKeyPhrase as "good.enc.key".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "layers/EncryptionHelper.h"
#include "TempDir.h"
#include "command_line/CommandLineInterface.h"

class TestPki : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (dir) return;
        holder().reset(new hx_test::TempDir());
        dir = holder().get();
        const std::string d = dir->path();
        auto run = [&](const std::string& command) {
            hx_test::CommandOutput("cd " + hx_test::ShellQuote(d) + " && " + command + " 2>&1");
        };
        auto ca = [&](const std::string& name) {
            run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                ".pem -days 30 -subj /CN=" + name);
        };
        auto request = [&](const std::string& name, const std::string& host) {
            const bool address = host.find_first_not_of("0123456789.") == std::string::npos;
            run("openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + host);
            run("printf 'subjectAltName=" + std::string(address ? "IP:" : "DNS:") + host + "\\n' > " + name + ".ext");
        };
        auto leaf = [&](const std::string& name, const std::string& host, const std::string& issuer) {
            request(name, host);
            run("openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
                ".key -CAcreateserial -days 30 -extfile " + name + ".ext -outform DER -out " + name + ".der");
        };
        ca("testca");
        ca("otherca");
        leaf("good", "localhost", "testca");
        leaf("foreign", "localhost", "otherca");
        leaf("othername", "elsewhere.example", "testca");
        leaf("ip", "127.0.0.1", "testca");
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -outform DER -out self.der -days 30 "
            "-subj /CN=localhost -addext subjectAltName=DNS:localhost");
        // openssl ca sets dates in the past.
        request("expired", "localhost");
        run("printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\nnew_certs_dir=.\\nserial=serial\\n"
            "default_md=sha256\\npolicy=p\\n[p]\\ncommonName=supplied\\n' > ca.cnf && : > index.txt && "
            "echo 01 > serial");
        run("openssl ca -batch -notext -config ca.cnf -cert testca.pem -keyfile testca.key -in expired.csr "
            "-out expired.pem -startdate 20200101000000Z -enddate 20200201000000Z -extfile expired.ext");
        run("openssl x509 -in expired.pem -outform DER -out expired.der");
        for (const char* name : {"good", "foreign", "othername", "ip", "self"})
            run(std::string("openssl x509 -inform DER -in ") + name + ".der -out " + name + ".pem");
        run(std::string("openssl pkey -in good.key -aes256 -passout pass:") + kKeyPhrase + " -out good.enc.key");
    }
    // The suite's folder lives until the process ends: several suites share it.
    static void TearDownTestSuite() {}

    static std::string der(const std::string& name) { return hx_test::ReadFile(dir->file(name + ".der")); }
    static bool load(sl::EncryptionHelper& helper, const std::string& name) {
        const std::string bytes = der(name);
        return helper.readX509Certificate(bytes.data(), static_cast<int>(bytes.size())) == 1;
    }
    // The DER SubjectPublicKeyInfo of a leaf's key.
    static std::vector<std::uint8_t> publicKeyDer(const std::string& name) {
        const std::string bytes = hx_test::CommandOutput("openssl pkey -in " + hx_test::ShellQuote(dir->file(name + ".key")) +
                                                         " -pubout -outform DER");
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
public:
    static inline hx_test::TempDir* dir = nullptr;
    static constexpr const char* kKeyPhrase = "phrase-of-the-test";

private:
    static std::unique_ptr<hx_test::TempDir>& holder() {
        static std::unique_ptr<hx_test::TempDir> folder;
        return folder;
    }
};

// A TestPki whose suites trust the test CA as the session server's trust
// source (the process option --serverCAFile).
class TrustingTestPki : public TestPki {
protected:
    static void SetUpTestSuite() {
        TestPki::SetUpTestSuite();
        const std::string option = " --serverCAFile \"" + dir->file("testca.pem") + "\" ";
        hx::commandLineInterface::GlobalInstance(option.c_str(), 0, nullptr);
    }
};
