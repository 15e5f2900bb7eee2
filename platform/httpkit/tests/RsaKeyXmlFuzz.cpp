// Fuzz target: an RSAKeyValue XML text of a public key, then one encryption with it.
#include "platform/httpkit/HttpKit.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    httpkit::RsaPublicKey key;
    if (key.Import(std::string_view(reinterpret_cast<const char*>(data), size))) {
        std::string out;
        key.EncryptString("text", out);
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back(
        {"empty.xml", "<RSAKeyValue><Modulus>AQAB</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>"});
}
