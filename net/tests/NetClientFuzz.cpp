// Fuzz target: a server's stream and datagrams against a client space with a listed object. The first
// byte sets the size of the pieces; each piece goes to the stream or, when its first byte is odd, is a
// datagram. A handler may close the client while its bytes are read.
#include "cars/Car.h"
#include "cars/CarData.h"
#include "net/tests/NetFuzzSupport.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetHostSpace.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    CountingHandler owner;
    NetClient client;
    NetClientSpace space;
    space.ownerHandler = &owner;
    space.AttachClient(&client);
    auto* car = new CountingHandler; // the space's
    space.Register(car, 3);
    owner.onMessage = [&](NameId id, const std::uint8_t* bytes, std::uint32_t count) {
        if (id == kxProgressMessageName.id && count == 1 && bytes[0] == 0xFF) {
            client.Close();
        }
    };
    const std::size_t chunk = static_cast<std::size_t>(data[0]) * 8 + 1;
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        const std::size_t count = std::min(chunk, size - offset);
        if ((data[offset] & 1) != 0) {
            client.ConsumeDatagram(data + offset, static_cast<std::uint32_t>(count));
        } else {
            client.ConsumeStream(data + offset, static_cast<std::uint32_t>(count));
        }
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    kxCarData car;
    const std::string carData(reinterpret_cast<const char*>(&car), sizeof car);
    const std::string stream =
        FuzzFrame(3, kxCarDataName.id, carData) + FuzzFrame(1, kxPingMessageName.id, std::string(1, '\0')) +
        FuzzFrame(1, kxGeometryAddName.id, std::string(8, 'A')) +
        FuzzFrame(3, kxRenderName.id, std::string(8, 'A')) +
        FuzzFrame(3, kxCarDataName.id, carData.substr(1)) + FuzzFrame(1, kxProgressMessageName.id, "\xFF");
    seeds.push_back({"stream", std::string(1, '\x7F') + stream});
    seeds.push_back({"split", std::string(1, '\x01') + stream});
    // A datagram piece starts with an odd byte: a target of 1.
    seeds.push_back({"datagram", std::string(1, '\x10') +
                                     FuzzFrame(1, kxBogusMessageName.id, std::string(32, '\0')) +
                                     FuzzFrame(1, kxPingMessageName.id, "p")});
    const NetMessageHeader bad{1, kxPingMessageName.id, 11};
    seeds.push_back(
        {"bad-length", std::string(1, '\x7F') + std::string(reinterpret_cast<const char*>(&bad), 12)});
}
