// The facade's own properties: template tags into the service store, caller
// access on the facade store, the certificate file from the stack's property
// strings, and a connection string that keeps only connect-string options.
#include <gtest/gtest.h>

#include <string>

#include "ErrorID.h"
#include "GlobalProperties.h"
#include "LogCapture.h"
#include "configuration/PropertyStore.h"
#include "zelto/ConnectStringConverter.h"
#include "zelto/FacadeProperties.h"

namespace {

namespace GP = al::GlobalProperties;

// The stores are declared before the properties that work on them, so they are built first and
// destroyed last. Changing the member order would break that. Tests look into the stores directly
// to see what the facade's methods really wrote.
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
    // The part up to the last colon selects the service store and is cut off: the value lands
    // there under "$(user_name)" alone.
    EXPECT_EQ(f.properties.SetPropertyAsString("special:template_data_tags:$(user_name)", "ann"), 0);
    std::string value;
    EXPECT_TRUE(f.serviceStore.GetPropertyAsString("$(user_name)", value, true));
    EXPECT_EQ(value, "ann");
    // The caller cannot read the tag back by the name it was written under, since the value went
    // to the other store.
    EXPECT_EQ(f.properties.GetPropertyAsString("special:template_data_tags:$(user_name)", value),
              hx::zelto_UnknownProperty);

    // A "public:" key cannot be written by the caller, yet the write answers 0.
    EXPECT_EQ(f.properties.SetPropertyAsString("public:x:y", "v"), 0);
    // The write's 0 does not mean that the value was stored; only reading back shows that it was
    // dropped.
    EXPECT_EQ(f.properties.GetPropertyAsString("public:x:y", value), hx::zelto_UnknownProperty);
    // Written straight into the store with the access flag set, which gets past the rule. The next
    // caller write must then leave "kept" in place, while reading it is allowed.
    f.facadeStore.SetPropertyAsString("public:x:y", "kept", true);
    EXPECT_EQ(f.properties.SetPropertyAsString("public:x:y", "v"), 0);
    EXPECT_EQ(f.properties.GetPropertyAsString("public:x:y", value), 0);
    EXPECT_EQ(value, "kept");

    // The "public_wr:" prefix is the contrast to "public:": here the caller's write is stored and
    // can be read back.
    EXPECT_EQ(f.properties.SetPropertyAsInt("public_wr:x:n", 7), 0);
    int n = 0;
    EXPECT_EQ(f.properties.GetPropertyAsInt("public_wr:x:n", n), 0);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(f.properties.GetPropertyAsInt("local_wr:x:n", n), hx::zelto_UnknownProperty);
}

TEST(FacadePropertiesTest, TheStacksPropertyStringsSetTheCertificateFileOnlyWhenGiven) {
    FacadePropertiesFixture f;
    // The quotes delimit the values and are not stored with them.
    f.properties.OnStackStringProperty("--certificateFile \"/etc/ca.pem\" --serverName \"hub\"");
    EXPECT_EQ(f.Stored(GP::server_data::ConnectionCertFilePn), "/etc/ca.pem");
    EXPECT_EQ(f.Stored(GP::server_data::ServerNamePn), "hub");
    // The three texts are an absent option, an empty value and an option with no value at all.
    // They run on the same fixture, so each must leave the path set above; an empty one would
    // otherwise wipe a working certificate setting.
    for (const char* text : {"--serverName \"other\"", "--certificateFile \"\"", "--certificateFile"}) {
        f.properties.OnStackStringProperty(text);
        EXPECT_EQ(f.Stored(GP::server_data::ConnectionCertFilePn), "/etc/ca.pem") << text;
    }
}

TEST(FacadePropertiesTest, TheConnectionStringKeepsOnlyConnectStringOptions) {
    // Created before the properties are used, so that it captures whatever they log while handling
    // the key material.
    hx_test::LogCapture log;
    FacadePropertiesFixture f;
    f.properties.InitToDefaults();
    f.properties.OnStackStringProperty(
        "--netLayerCryptoKey \"K3yMaterial\" --SessionId \"123\" --pwdDevKey \"D3vKey\" --netLayerIV \"IVIV\" "
        "--serverName \"hub one\" --pwdSalt \"S4lt\" --certificateFile \"/c.pem\" --unknown 1");
    const std::string kept = f.properties.GetConnectionString();
    // The certificate option is dropped here although the stack's string may set it, and so are
    // the key options and the unknown one. The two that remain keep their order.
    EXPECT_EQ(kept, "--SessionId \"123\" --serverName \"hub one\"");
    EXPECT_EQ(f.Stored(GP::server_data::SessionIdPn), "123");
    EXPECT_EQ(f.Stored(GP::server_data::ServerNamePn), "hub one");
    // A new string replaces the kept one and is not added to it: the session and server options
    // from before are gone.
    f.properties.InjectConnectionString("--updateUrl \"https://u\" --pwdDevKey \"D3vKey\"");
    EXPECT_EQ(f.properties.GetConnectionString(), "--updateUrl \"https://u\"");
    // Checked last, so the log of both inputs is covered.
    for (const char* secret : {"K3yMaterial", "D3vKey", "IVIV", "S4lt"})
        EXPECT_EQ(log.Text().find(secret), std::string::npos) << secret;
}

// Every way in (the application's text, a stack property string, a listen
// address) stores what the converter alone stores, and keeps as the
// connection string only the options it took, written anew: a value with a
// quote, a backslash or a control character is kept as given, and nothing
// beyond the parameters an option declares survives.
TEST(FacadePropertiesTest, TheConnectionStringIsRebuiltFromWhatTheConverterTook) {
    // Each row pairs an input with the string to be kept. Values come back quoted and numbers in
    // decimal, so 0x10 becomes "16". Of a repeated option only the last is kept, as with http_a. A
    // surplus word is dropped: S3CR3T follows the six parameters of --endSplashScreen. In the rows
    // with a stray quote, a --serverName that is not taken vanishes whole, while a --SessionId
    // before it stays.
    const struct Row {
        const char* text;
        const char* kept;
    } rows[] = {
        {"--SessionId \"C:\\path\\f\"", "--SessionId \"C:\\path\\f\""},
        {"--updateUrl http_a --updateUrl \"tab\tx\"", "--updateUrl \"tab\tx\""},
        {"--serverName \"say \\\"hi\\\"\" --SessionId 7", "--serverName \"say \\\"hi\\\"\" --SessionId \"7\""},
        {"--serverName \"bell\a\x7f\" --updateUrl C:\\dir\\", "--serverName \"bell\a\x7f\" --updateUrl \"C:\\dir\\\"\""},
        {"--serverName \"a b\\", "--serverName \"a b\\\"\""},
        {"--serverName a \"b --pwdSalt S3CR3T\"", ""},
        {"--serverName eXZc_ \"x --pwdSalt S3CR3T", ""},
        {"--SessionId 4 --serverName eXZc_ \"x --pwdSalt S3CR3T", "--SessionId \"4\""},
        {"stray words --pwdSalt S3CR3T --SessionId 7", "--SessionId \"7\""},
        {"--currentVersion 1 2 3 0x10 --netLayerIV S3CR3T", "--currentVersion \"1\" \"2\" \"3\" \"16\""},
        {"--endSplashScreen 2 \"u\" 5 1 2 3 S3CR3T --endSplashScreen 1 v 5 1 2 3",
         "--endSplashScreen \"1\" \"v\" \"5\" \"1\" \"2\" \"3\""},
    };
    // The store keys under which the rows' options can end up. They are compared for all rows, so
    // an option that wrongly sets another one's key is noticed as well.
    const std::string keys[] = {GP::server_data::SessionIdPn, GP::server_data::ServerNamePn,
                                GP::server_data::UpdateUrlPn,
                                GP::version_data::NewestApplicationVersionOnServerDdddPn,
                                GP::marketing_settings::ClientEndSplashUrlPn,
                                GP::marketing_settings::AdvisorEndSplashUrlPn};
    for (const Row& row : rows) {
        // The reference result: the converter run by itself on a plain store. It gets the defaults
        // first, as the fixture does below, so keys the row does not touch compare equal too.
        hx::configuration::MapPropertyStore alone;
        zelto::ConnectStringConverter converter;
        converter.InitToDefaults(alone);
        converter.Converse(row.text, alone);
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(std::string(row.text) + ", way " + std::to_string(way));
            // A fresh fixture for each way, so that no value left by an earlier one can hide a
            // missing write.
            FacadePropertiesFixture f;
            f.properties.InitToDefaults();
            if (way == 0) f.properties.InjectConnectionString(row.text);
            if (way == 1) f.properties.OnStackStringProperty(row.text);
            if (way == 2) f.properties.ConverseListenAddress(row.text);
            const std::string kept = f.properties.GetConnectionString();
            EXPECT_EQ(kept, row.kept);
            // Also guards the table itself: a row whose expected text held the marker would pass
            // the comparison above but fail here.
            EXPECT_EQ(kept.find("S3CR3T"), std::string::npos);
            for (const std::string& key : keys) {
                // The same word that Stored uses, so a key absent from both stores counts as equal
                // and one absent from only one of them does not.
                std::string expected = "<none>";
                alone.GetPropertyAsString(key, expected, true);
                std::int32_t number = 0;
                // A key that reads as a number is compared as a number, and the facade's store
                // must be able to read it so as well. Other keys are compared as text.
                if (alone.GetPropertyAsInt(key, number, true)) {
                    std::int32_t stored = 0;
                    EXPECT_TRUE(f.facadeStore.GetPropertyAsInt(key, stored, true));
                    EXPECT_EQ(stored, number) << key;
                } else {
                    EXPECT_EQ(f.Stored(key), expected) << key;
                }
            }
            // What is kept reads back as itself and stores the same.
            FacadePropertiesFixture again;
            // One rebuild must already give the final form. For instance, --currentVersion 1 2 3
            // 0x10 is kept with "16", and feeding that back has to yield "16" again and the same
            // stored value.
            again.properties.InitToDefaults();
            again.properties.InjectConnectionString(kept);
            EXPECT_EQ(again.properties.GetConnectionString(), kept);
            for (const std::string& key : keys) EXPECT_EQ(again.Stored(key), f.Stored(key)) << key;
        }
    }
}
