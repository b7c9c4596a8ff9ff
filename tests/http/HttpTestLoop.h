#pragma once
// The user-interface side of an HTTP test: the task dispatcher, the command
// transfer thread and manager, and the 500 ms process timer that drives retries
// and time-outs, all on the test's own thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commonlib/http/HttpCommand.h"

class HttpTestLoop {
public:
    // `commandHttpStarts`: what StartCommandHttp is expected to answer.
    explicit HttpTestLoop(bool commandHttpStarts = true);
    ~HttpTestLoop();
    HttpTestLoop(const HttpTestLoop&) = delete;
    HttpTestLoop& operator=(const HttpTestLoop&) = delete;

    // Runs the message loop until `done` holds or the time is up; false on time-out.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);
};

// What a command's callback delivered.
struct CommandOutcome {
    int calls = 0;
    std::string body;
    int32_t type = -100;
    int32_t code = -100;
    static void Callback(void* userData, const std::string& body, int32_t type, int32_t code);
};

// A command that records each attempt's start time and URL, and each header block.
class RecordingCommand : public CHttpCommand {
public:
    struct Attempt {
        uint64_t startMs;  // engine clock
        std::u16string url;
        std::vector<std::string> connectTo;
    };
    std::vector<Attempt> attempts;
    std::vector<std::pair<int32_t, ProtoValue>> headerBlocks;

    HttpResult Start() override;
    void OnHeaders(int32_t status, const ProtoValue& headers) override;
};
