/*
 * Checks the texts a DrovikException carries and how Report lays them out in a message box. A
 * BoxRecorder catches the boxes as "caption|text" strings. Line numbers are whatever the
 * constructor was given, not positions in this test.
 */
#include "drovik/Drov_Exceptions.h"
#include "drovik_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using drovik_test::BoxRecorder;

// A node name adds one "Node:" line directly after the message; the rest of the layout stays the
// same.
TEST(DrovikException, ReportsInShortLayoutWithoutNodeAndLongWithOne) {
    BoxRecorder recorder;
    DrovikException plain("Object has no faces!!", "AutoMesh::AutoMesh", "AutoMesh", 384);
    plain.Report();
    DrovikException withNode("Object has no faces!!", "AutoMesh::AutoMesh", "AutoMesh", 384,
                             std::string("Box01"));
    withNode.Report();
    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_EQ(recorder.boxes[0], "Drovik Exception|Object has no faces!!\n\n\nProgrammer Info:\n"
                                 "   AutoMesh::AutoMesh\n   AutoMesh\n   Line: 384");
    EXPECT_EQ(recorder.boxes[1], "Drovik Exception|Object has no faces!!\nNode:  Box01\n\n\n"
                                 "Programmer Info:\n   AutoMesh::AutoMesh\n   AutoMesh\n"
                                 "   Line: 384");
}

TEST(DrovikException, SubclassesCarryTheirFixedTexts) {
    ErrCancel cancel;
    EXPECT_EQ(cancel.Message(), "Drovik Cancelled");
    EXPECT_EQ(cancel.Function(), "ErrCancel::ErrCancel");
    EXPECT_EQ(cancel.Source(), "Drov_Exceptions");
    EXPECT_EQ(cancel.Line(), 66);

    ErrKovalt kovalt("Kovalt Version Mismatch");
    EXPECT_EQ(kovalt.Message(), "Kovalt Error: Kovalt Version Mismatch");
    EXPECT_EQ(kovalt.Function(), "");
    EXPECT_EQ(kovalt.Line(), 0);

    ErrWindows windows(13);
    EXPECT_EQ(windows.Message(), "Windows Error 13");

    // Null texts are stored as empty strings, and so is a node name that was not given.
    DrovikException missing(nullptr, nullptr, nullptr, 7);
    EXPECT_EQ(missing.Message(), "");
    EXPECT_EQ(missing.NodeName(), "");

    // Caught as the base, a copy keeps every field.
    try {
        throw ErrKovalt("x");
    } catch (const DrovikException& caught) {
        // The copy is a plain base object, so the prefix survives because the base holds the
        // finished message.
        DrovikException copy(caught);
        EXPECT_EQ(copy.Message(), "Kovalt Error: x");
    }
}

} // namespace
