#pragma once
// Helpers of the container tests: capture log messages.

#include "kovalt_max7/rt/kovalt_log.h"

#include <string>
#include <vector>

namespace container_test {

struct logged_message {
    int Level;
    int Category;
    std::string Text;
};

// Records every message while alive; restores the previous callback when destroyed.
class log_capture {
public:
    log_capture() : Saved(kovalt::GetLogCallback()) {
        kovalt::SetLogCallback({&log_capture::Record, this});
    }
    ~log_capture() { kovalt::SetLogCallback(Saved); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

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

} // namespace container_test
