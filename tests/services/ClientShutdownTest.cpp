// Cutting the client library's connections on a stop request reaches fb_shutdown, and does
// nothing where no library is bound.
#include <gtest/gtest.h>

#include "services/IBIntf.h"
#include "services/IBServices.h"
#include "support/FakeClientControl.h"

TEST(ClientShutdown, ReachesTheLibraryOnlyWhenOneIsBound) {
    ReleaseClientLibrary();
    EXPECT_FALSE(ShutdownClientConnections());

    FakeClientControl fake(FAKE_CLIENT_FULL);
    TIBBackupService backup;  // binds the library
    EXPECT_TRUE(ShutdownClientConnections());
    EXPECT_EQ(fake.Counter("shutdown"), 1);

    ReleaseClientLibrary();
    EXPECT_FALSE(ShutdownClientConnections());
}
