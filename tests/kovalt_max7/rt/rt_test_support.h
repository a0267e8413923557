#pragma once
// Helpers of the runtime core tests: capture log messages, check for leaked blocks.

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovalt_test {

struct logged_message {
    int Level;
    int Category;
    std::string Text;
};

// Installs a callback that records every message; restores the previous one when destroyed.
class log_capture {
public:
    log_capture() : Saved(kovalt::GetLogCallback()) {
        kovalt::SetLogCallback({&log_capture::Record, this});
    }
    ~log_capture() { kovalt::SetLogCallback(Saved); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Whether any message holds Text.
    bool Contains(const std::string& Text) const {
        for (const logged_message& Message : Messages) {
            if (Message.Text.find(Text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<logged_message> Messages;

private:
    static void Record(int Level, int Category, const char* Message, void* UserData) {
        static_cast<log_capture*>(UserData)->Messages.push_back({Level, Category, Message});
    }
    kovalt::kovalt_log_callback Saved;
};

// A test whose every tracked block must be freed by its end.
class leak_checked_test : public ::testing::Test {
protected:
    void SetUp() override { Marker = kovalt::PlaceAllocationMarker(); }
    void TearDown() override {
        log_capture Capture;
        EXPECT_TRUE(kovalt::ReportUnfreedSinceMarker(Marker));
        for (const logged_message& Message : Capture.Messages) {
            ADD_FAILURE() << Message.Text;
        }
    }

private:
    void* Marker = nullptr;
};

} // namespace kovalt_test
