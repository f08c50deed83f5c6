// The block operations the facade does not provide: each answers 2 and
// leaves its out-handle, whatever connection and blocks it is given.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zelto/StandardInterface.h"

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> BlockFacade;
using zelto::Handle;

TEST(FacadeBlockServicesTest, TheSixteenOperationsNotProvidedAnswerTwoAndLeaveTheirOutHandles) {
    BlockFacade facade(nullptr, nullptr, false);
    zelto::FlatInterfaceFacade& f = facade;
    const zelto::MemoryBlock data("abc", 3);
    const zelto::BlockInformation info;
    for (const Handle connection : {Handle(0x06000001u, 0), Handle(0x05000001u, 1), Handle()}) {
        const Handle block(0x07000000u, 4), parent(0x07000000u, 1);
        const zelto::HandleList blocks{block, parent};
        Handle out(0x12345678u, 9);
        const std::vector<std::pair<std::string, std::function<int()>>> operations = {
            {"CreateDataBlock", [&] { return f.BlockServices_CreateDataBlock(connection, parent, data, info, out); }},
            {"CreateDirectoryBlock", [&] { return f.BlockServices_CreateDirectoryBlock(connection, parent, info, out); }},
            {"CreateLinkBlock", [&] { return f.BlockServices_CreateLinkBlock(connection, parent, block, info, out); }},
            {"DeleteBlock", [&] { return f.BlockServices_DeleteBlock(connection, block); }},
            {"DeleteBlockBatch", [&] { return f.BlockServices_DeleteBlockBatch(connection, blocks, out); }},
            {"QueryBlockBatchInfo", [&] { return f.BlockServices_QueryBlockBatchInfo(connection, blocks, out); }},
            {"QueryBlockBatchData", [&] { return f.BlockServices_QueryBlockBatchData(connection, blocks, out); }},
            {"ChangeDataBlockData", [&] { return f.BlockServices_ChangeDataBlockData(connection, block, data); }},
            {"MoveBlock", [&] { return f.BlockServices_MoveBlock(connection, block, parent); }},
            {"MoveBlockBatch", [&] { return f.BlockServices_MoveBlockBatch(connection, blocks, parent, out); }},
            {"DuplicateBlock", [&] { return f.BlockServices_DuplicateBlock(connection, block, parent, out); }},
            {"DuplicateBlockBatch", [&] { return f.BlockServices_DuplicateBlockBatch(connection, blocks, parent, out); }},
            {"LockBlock", [&] { return f.BlockServices_LockBlock(connection, block); }},
            {"LockBlockBatch", [&] { return f.BlockServices_LockBlockBatch(connection, blocks, out); }},
            {"UnlockBlock", [&] { return f.BlockServices_UnlockBlock(connection, block); }},
            {"UnlockBlockBatch", [&] { return f.BlockServices_UnlockBlockBatch(connection, blocks, out); }},
        };
        for (const auto& operation : operations) {
            EXPECT_EQ(operation.second(), hx::zelto_NotImplemented) << operation.first;
            EXPECT_EQ(out, Handle(0x12345678u, 9)) << operation.first << " wrote its out-handle";
        }
    }
}

}  // namespace
