// Cutting the client library's connections on a stop request reaches fb_shutdown, and does
// nothing where no library is bound; binding anew afterwards waits for other threads to leave it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "services/IBIntf.h"
#include "services/IBServices.h"
#include "support/FakeClientControl.h"

TEST(ClientShutdown, ReachesTheLibraryOnlyWhenOneIsBound) {
    FakeClientControl fake(FAKE_CLIENT_FULL);
    ClientBinding& client = fake.Client();
    EXPECT_FALSE(client.ShutdownConnections());

    {
        TIBBackupService backup(client);  // binds the library
        EXPECT_TRUE(client.ShutdownConnections());
        EXPECT_EQ(fake.Counter("shutdown"), 1);
    }

    client.Release();
    EXPECT_FALSE(client.Bound());
    EXPECT_FALSE(client.ShutdownConnections());
    EXPECT_EQ(fake.Counter("shutdown"), 1);

    // Released, it binds anew for the next component, and the cut reaches the library again.
    TIBBackupService next(client);
    EXPECT_EQ(client.ApiLevel(), 6);
    EXPECT_TRUE(client.ShutdownConnections());
    EXPECT_EQ(fake.Counter("shutdown"), 2);
}

// A thread that announced its use of the library keeps it bound: binding anew after a cut waits
// until that thread is out, so the library is never unloaded under it.
TEST(ClientShutdown, BindingAnewWaitsForTheOtherThreadsInTheLibrary) {
    FakeClientControl fake(FAKE_CLIENT_FULL);
    ClientBinding& client = fake.Client();
    TIBBackupService backup(client);  // binds the library
    ASSERT_TRUE(client.ShutdownConnections());
    std::atomic<bool> left{false};
    std::optional<ClientBinding::OtherThreadUse> use(std::in_place, client);
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        left = true;
        use.reset();
    });
    client.BindAgain();
    EXPECT_TRUE(left.load());
    EXPECT_FALSE(client.ConnectionsCut());
    EXPECT_TRUE(client.Bound());
    other.join();
}
