// The facade's own properties: template tags into the service store, caller
// access on the facade store, the certificate file from the stack's property
// strings, and a connection string that keeps only connect-string options.
#include <gtest/gtest.h>

#include <string>

#include "ErrorID.h"
#include "GlobalProperties.h"
#include "LogCapture.h"
#include "configuration/PropertyStore.h"
#include "zelto/FacadeProperties.h"

namespace {

namespace GP = al::GlobalProperties;

struct FacadePropertiesFixture {
    hx::configuration::MapPropertyStore facadeStore;
    hx::configuration::MapPropertyStore serviceStore;
    zelto::FacadeProperties properties{facadeStore, serviceStore};

    std::string Stored(const std::string& key) {
        std::string value = "<none>";
        facadeStore.GetPropertyAsString(key, value, true);
        return value;
    }
};

}  // namespace

TEST(FacadePropertiesTest, TemplateTagsGoToTheServiceStoreAndCallerAccessHolds) {
    FacadePropertiesFixture f;
    EXPECT_EQ(f.properties.SetPropertyAsString("special:template_data_tags:$(user_name)", "ann"), 0);
    std::string value;
    EXPECT_TRUE(f.serviceStore.GetPropertyAsString("$(user_name)", value, true));
    EXPECT_EQ(value, "ann");
    EXPECT_EQ(f.properties.GetPropertyAsString("special:template_data_tags:$(user_name)", value),
              hx::zelto_UnknownProperty);

    // A "public:" key cannot be written by the caller, yet the write answers 0.
    EXPECT_EQ(f.properties.SetPropertyAsString("public:x:y", "v"), 0);
    EXPECT_EQ(f.properties.GetPropertyAsString("public:x:y", value), hx::zelto_UnknownProperty);
    f.facadeStore.SetPropertyAsString("public:x:y", "kept", true);
    EXPECT_EQ(f.properties.SetPropertyAsString("public:x:y", "v"), 0);
    EXPECT_EQ(f.properties.GetPropertyAsString("public:x:y", value), 0);
    EXPECT_EQ(value, "kept");

    EXPECT_EQ(f.properties.SetPropertyAsInt("public_wr:x:n", 7), 0);
    int n = 0;
    EXPECT_EQ(f.properties.GetPropertyAsInt("public_wr:x:n", n), 0);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(f.properties.GetPropertyAsInt("local_wr:x:n", n), hx::zelto_UnknownProperty);
}

TEST(FacadePropertiesTest, TheStacksPropertyStringsSetTheCertificateFileOnlyWhenGiven) {
    FacadePropertiesFixture f;
    f.properties.OnStackStringProperty("--certificateFile \"/etc/ca.pem\" --serverName \"hub\"");
    EXPECT_EQ(f.Stored(GP::server_data::ConnectionCertFilePn), "/etc/ca.pem");
    EXPECT_EQ(f.Stored(GP::server_data::ServerNamePn), "hub");
    for (const char* text : {"--serverName \"other\"", "--certificateFile \"\"", "--certificateFile"}) {
        f.properties.OnStackStringProperty(text);
        EXPECT_EQ(f.Stored(GP::server_data::ConnectionCertFilePn), "/etc/ca.pem") << text;
    }
}

TEST(FacadePropertiesTest, TheConnectionStringKeepsOnlyConnectStringOptions) {
    hx_test::LogCapture log;
    FacadePropertiesFixture f;
    f.properties.InitToDefaults();
    f.properties.OnStackStringProperty(
        "--netLayerCryptoKey \"K3yMaterial\" --SessionId \"123\" --pwdDevKey \"D3vKey\" --netLayerIV \"IVIV\" "
        "--serverName \"hub one\" --pwdSalt \"S4lt\" --certificateFile \"/c.pem\" --unknown 1");
    const std::string kept = f.properties.GetConnectionString();
    EXPECT_EQ(kept, "--SessionId \"123\" --serverName \"hub one\"");
    EXPECT_EQ(f.Stored(GP::server_data::SessionIdPn), "123");
    EXPECT_EQ(f.Stored(GP::server_data::ServerNamePn), "hub one");
    f.properties.InjectConnectionString("--updateUrl \"https://u\" --pwdDevKey \"D3vKey\"");
    EXPECT_EQ(f.properties.GetConnectionString(), "--updateUrl \"https://u\"");
    // A parameter that would not read back as itself is left out whole.
    f.properties.InjectConnectionString("--serverName \"a\\\\b\" --SessionId \"9\"");
    EXPECT_EQ(f.properties.GetConnectionString(), "--SessionId \"9\"");
    for (const char* secret : {"K3yMaterial", "D3vKey", "IVIV", "S4lt"})
        EXPECT_EQ(log.Text().find(secret), std::string::npos) << secret;
}
