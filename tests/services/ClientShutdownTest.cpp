// Cutting the client library's connections on a stop request reaches fb_shutdown, and does
// nothing where no library is bound.
#include <gtest/gtest.h>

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
