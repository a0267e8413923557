// The failures of the MDB exporter. Every failure raises a DrovikException (or a subclass)
// carrying the message, the failing function, the source, the line and the scene node's name;
// only the export driver catches them.
#pragma once

#include <cstdint>
#include <string>

class INode;

class DrovikException {
public:
    // A missing text is stored as the empty text; the node's name is taken when a node is given.
    DrovikException(const char* message, const char* function, const char* source, int32_t line)
        : DrovikException(message, function, source, line, std::string()) {}
    DrovikException(const char* message, const char* function, const char* source, int32_t line,
                    INode* node);
    DrovikException(const char* message, const char* function, const char* source, int32_t line,
                    const std::string& nodeName);
    DrovikException(const DrovikException&) = default;
    DrovikException& operator=(const DrovikException&) = default;
    virtual ~DrovikException() = default;

    // Shows the exception's box (caption "Drovik Exception").
    virtual void Report() const;
    // The text of that box.
    std::string ReportText() const;

    const std::string& Message() const { return message; }
    const std::string& Function() const { return function; }
    const std::string& Source() const { return source; }
    const std::string& NodeName() const { return nodeName; }
    int32_t Line() const { return line; }

protected:
    void SetMessage(std::string text) { message = std::move(text); }

private:
    std::string message;
    std::string function;
    std::string source;
    std::string nodeName;
    int32_t line = 0;
};

// The user cancelled the options dialog.
class ErrCancel : public DrovikException {
public:
    ErrCancel();
};

// A system call failed; carries the system's error code at construction.
class ErrWindows : public DrovikException {
public:
    ErrWindows();
    explicit ErrWindows(int errorCode);
    int ErrorCode() const { return errorCode; }

private:
    int errorCode = 0;
};

// The Kovalt reader library failed or does not match.
class ErrKovalt : public DrovikException {
public:
    explicit ErrKovalt(const char* text);
};
