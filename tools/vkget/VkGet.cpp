/*
 * Downloads one URL into one file by driving the download engine from a message loop on the
 * calling thread. The arguments become a VkGetOptions; RunVkGet settles the size, starts the
 * engine and the timer, queues one request and pumps messages until the completion callback or a
 * termination signal posts a quit. The callbacks meet in one Run record, reached through their
 * context pointer or, where they get none, through g_run. Finish reads that record after the
 * engine has stopped and turns it into a message and an exit code, so the record must outlive the
 * engine's work.
 */
#include "tools/vkget/VkGet.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/SpeedCenter.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/peer/DownloadPeer.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/MD5.h"
#include "platform/File.h"
#include "platform/Message.h"
#include "platform/PathSpace.h"
#include "platform/Signals.h"
#include "platform/System.h"

namespace {

// Accepts plain decimal digits and nothing else. The digit check comes first because std::stoull
// by itself would take leading blanks, a sign ("-1" wraps to a huge value) and trailing text
// ("12x" gives 12).
bool ParseNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // Digits alone can still be too large: 18446744073709551616 is one past the 64-bit maximum, so
    // stoull throws and the text is refused.
    try {
        value = std::stoull(text);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// A number with an optional binary suffix: 500k is 512,000.
bool ParseRate(const std::string& text, uint64_t& value) {
    std::string digits = text;
    uint64_t unit = 1;
    if (!digits.empty()) {
        switch (std::tolower(static_cast<unsigned char>(digits.back()))) {
            case 'k':
                unit = uint64_t{1} << 10;
                break;
            case 'm':
                unit = uint64_t{1} << 20;
                break;
            case 'g':
                unit = uint64_t{1} << 30;
                break;
            default:
                break;
        }
        // The suffix is cut off only when one was recognised, so "500x" keeps its x and fails in
        // ParseNumber. A lone "k" leaves an empty string, which fails there too.
        if (unit != 1) {
            digits.pop_back();
        }
    }
    // Dividing the maximum by the unit tests for overflow before the multiplication can wrap. With
    // g the largest number accepted is 17179869183, as 17179869184 times 2^30 is 2^64.
    if (!ParseNumber(digits, value) || value > UINT64_MAX / unit) {
        return false;
    }
    value *= unit;
    return true;
}

bool IsHex32(const std::string& text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c); });
}

// The run: one download on the engine's own loop. User-interface thread only.
struct Run {
    const VkGetOptions* options = nullptr;
    std::u16string destination;
    // Set by Completed, or by RunVkGet when the start fails. While it is false after the loop, the
    // run counts as interrupted, whatever type and code hold.
    bool done = false;
    bool interrupted = false;
    // The result pair: Finish takes 0 and 0 as success and any other pair as a failure that
    // DescribeResult can put into words.
    int32_t type = 0;
    int32_t code = 0;
    // Whether standard error is a terminal; it decides on the progress line and on the newline
    // that ends it.
    bool terminal = false;
    int processTicks = 0;
    uint64_t size = 0;
    // The transfer as the progress reports saw it: the first and the last report.
    uint64_t firstCompleted = 0;
    uint64_t lastCompleted = 0;
    // Zero means that no report has come yet.
    uint64_t firstReportMs = 0;
    uint64_t lastReportMs = 0;
    std::string lastCause;  // of the last failed source, for the message of a failed run

    static void Progress(void* context, int32_t, uint64_t size, uint64_t completed, uint32_t speed) {
        auto* run = static_cast<Run*>(context);
        const uint64_t now = platform::GetTickCount64();
        if (run->firstReportMs == 0) {
            run->firstReportMs = now;
            run->firstCompleted = completed;
        }
        run->lastReportMs = now;
        run->lastCompleted = completed;
        // The figures above are kept even without a terminal, because the closing summary needs
        // them; only the printing is skipped.
        if (!run->terminal) {
            return;
        }
        CDownloadTask* task = CDownloadTaskQueue::Instance()->FindByPath(run->destination);
        // The carriage return makes each report overwrite the last one, and the trailing blanks
        // cover what is left of a slightly longer line. The task may no longer be in the queue, in
        // which case 0 sources are shown.
        std::fprintf(stderr, "\r%s / %s  %s/s  sources:%zu   ", ToUtf8(FormatSize(completed, true)).c_str(),
                     ToUtf8(FormatSize(size, true)).c_str(), ToUtf8(FormatSize(speed, true)).c_str(),
                     task != nullptr ? task->PeerCount() : size_t{0});
    }
    static void Completed(void* context, int32_t, int32_t type, int32_t code) {
        auto* run = static_cast<Run*>(context);
        run->done = true;
        run->type = type;
        run->code = code;
        // The quit message makes GetMessage return 0, which wakes the loop in RunVkGet even if no
        // other message is due.
        platform::PostQuitMessage(0);
    }
    // Leaves done as it is: if the download had not completed yet, RunVkGet cancels it and Finish
    // reports an interruption; if it had, the result pair still counts.
    static void Terminate(int, void* context) {
        static_cast<Run*>(context)->interrupted = true;
        platform::PostQuitMessage(0);
    }
};

// The timer callback and the record hook are given no context pointer, so they find the run here.
// RunVkGet sets it before it installs either of them.
Run* g_run = nullptr;

// The finished task's record: a failed source's cause, kept for the message.
void KeepLastCause(CTaskLog& record) {
    const ProtoValue& type = record.root.get(u"last_error_type");
    const ProtoValue& code = record.root.get(u"last_error_code");
    const ProtoValue& source = record.root.get(u"last_error_source");
    // Unless both values are integers the earlier cause stays, so a record without an error does
    // not wipe out the last known one.
    if (g_run != nullptr && type.type() == ProtoValue::Integer && code.type() == ProtoValue::Integer) {
        g_run->lastCause =
            DescribeResult(static_cast<int32_t>(type.integer()), static_cast<int32_t>(code.integer()));
        if (source.type() == ProtoValue::String && !source.string().empty()) {
            g_run->lastCause += " from " + ToUtf8(source.string());
        }
    }
}

// Runs every 500 ms from the message loop. Retry waits advance on each tick, the timeout check on
// even ticks only, so ticks 0, 2 and 4 give one check a second. The manager can be null, and then
// the tick is merely counted.
void ProcessTimer(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD) {
    if (CHttpMgr* mgr = DownloadHttpMgr()) {
        if (g_run->processTicks % 2 == 0) {
            mgr->TimeoutCheck();
        }
        mgr->RetryWaitStep();
    }
    ++g_run->processTicks;
}

// Asks for the headers alone and takes the length announced by the last answer after redirects.
// Gives nullopt when the request fails, the length is not announced or it is 0.
std::optional<uint64_t> LearnSize(const std::string& url) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return std::nullopt;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    // Both the URL and the redirects are held to HTTP and HTTPS, so a redirect cannot lead to
    // another scheme that libcurl supports, such as file.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // Makes a status of 400 or above fail the request; otherwise the length of an error page could
    // pass for the size of the file.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
    // libcurl reports -1 for an unknown length, so the test for more than 0 covers that case as
    // well as an empty answer.
    curl_off_t length = -1;
    bool ok = curl_easy_perform(easy) == CURLE_OK &&
              curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0;
    curl_easy_cleanup(easy);
    return ok ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt;
}

// Makes the path absolute and removes "." and ".." by text alone, without following symbolic
// links: in /home/u, "a/../f.bin" becomes /home/u/f.bin before the conversion. The result also
// identifies the task in FindByPath and CancelDownload, so the same string must be used
// throughout.
std::u16string WindowsPathOf(const std::string& hostPath) {
    std::filesystem::path absolute = std::filesystem::absolute(hostPath).lexically_normal();
    return platform::FromHostPath(absolute.string());
}

// A file that cannot be opened counts as a mismatch. The comparison is case-sensitive, and
// ParseVkGetArguments has already put the expected digest into lower case.
bool DigestMatches(const std::u16string& path, const std::string& md5) {
    FILE* file = platform::OpenStdioFile(path, "rb");
    if (file == nullptr) {
        return false;
    }
    MD5 digest(file);
    return digest.hex_digest() == md5;
}

DownloadRequest MakeRequest(const VkGetOptions& options, Run& run, uint64_t size) {
    DownloadRequest request;
    request.url = FromUtf8(options.url);
    std::u16string addresses;
    for (const auto& address : options.addresses) {
        // Joins the addresses with semicolons and none at the ends: a and b give "a;b", and no
        // --ip at all gives an empty string.
        addresses += (addresses.empty() ? u"" : u";") + FromUtf8(address);
    }
    request.addresses = addresses;
    request.cdnHost = FromUtf8(options.cdnHost);
    request.fullPath = run.destination;
    // Without a digest the URL names the file, so a second run finds its own meta file.
    request.key = options.md5.empty() ? FromUtf8(options.url) : FromUtf8(options.md5);
    request.size = size;
    request.minSpeed = options.minSpeed;
    request.progress = &Run::Progress;
    // The engine gets bare pointers to the caller's Run, which therefore has to stay in place
    // until the engine is stopped.
    request.progressContext = &run;
    request.completion = &Run::Completed;
    request.completionContext = &run;
    return request;
}

// The order of the checks matters: the result pair means something only once the run is done, and
// the digest is worth computing only for a download that succeeded.
int Finish(const VkGetOptions& options, const Run& run, double seconds) {
    if (run.terminal) {
        // The progress line has no newline of its own, so the next message would otherwise be
        // written onto it.
        std::fputc('\n', stderr);
    }
    if (!run.done) {
        std::fprintf(stderr, "vkget: interrupted; run again to resume\n");
        return kVkGetInterrupted;
    }
    if (run.type != 0 || run.code != 0) {
        std::string cause = DescribeResult(run.type, run.code);
        // Type 3 is the engine's own verdict, such as having no source left, which does not say
        // why the sources failed. The other types name their cause themselves.
        if (!run.lastCause.empty() && run.type == 3) {
            cause += "; last cause: " + run.lastCause;
        }
        std::fprintf(stderr, "vkget: download failed: code:%d type:%d (%s)\n", run.code, run.type,
                     cause.c_str());
        return kVkGetDownloadFailed;
    }
    if (!options.md5.empty() && !DigestMatches(run.destination, options.md5)) {
        // A file whose bytes are wrong is not handed over.
        platform::DeleteFile(run.destination);
        std::fprintf(stderr, "vkget: the downloaded file does not match --md5; it was removed\n");
        return kVkGetDigestMismatch;
    }
    // The minimum keeps the unsigned subtraction from wrapping: a first report of 500 and a last
    // one of 300 give 0, while 600 and 1000 give 400.
    const uint64_t transferred = run.lastCompleted - std::min(run.firstCompleted, run.lastCompleted);
    std::fprintf(stderr, "%s\n",
                 VkGetSummary(run.size, seconds, transferred,
                              static_cast<double>(run.lastReportMs - run.firstReportMs) / 1000.0)
                     .c_str());
    return kVkGetOk;
}

}  // namespace

const char* VkGetUsage() {
    return "usage: vkget URL -o FILE [--size N] [--md5 HEX] [--cdn HOST] [--min-speed N] [--ip ADDR]...\n"
           "             [--limit-rate N]\n"
           "Downloads URL into FILE in blocks; an interrupted download resumes when run again.\n"
           "  -o FILE         destination (FILE.xqdt and FILE.xqdt.xqmt hold the progress)\n"
           "  --size N        the size in bytes (else asked of the server with HEAD)\n"
           "  --md5 HEX       the expected MD5: names the download, and the result is checked\n"
           "  --cdn HOST      fall-back host: used when every source failed, or after the sources\n"
           "                  stayed below --min-speed for 20 seconds\n"
           "  --min-speed N   bytes per second below which the download switches to --cdn\n"
           "  --ip ADDR       another server of the same file, pinned by address (repeatable); the URL's\n"
           "                  host stays the Host header and the TLS name\n"
           "  --limit-rate N  at most N bytes per second (a suffix k, m or g multiplies by 1024s)\n"
           "On a terminal a progress line stands on standard error; a finished download ends\n"
           "with a line of its size, time and average speed. VK_TRACE=1 adds the trace.\n"
           "exit codes: 0 done, 1 download failed (the result pair is printed), 2 usage,\n"
           "            3 size unknown, 4 MD5 mismatch, 130 interrupted (run again to resume)\n";
}

// Goes through the arguments once, from left to right. A repeated option replaces its earlier
// value, except --ip, which adds to the list. Help ends the parsing at once, so a URL and -o are
// not demanded then.
std::optional<VkGetOptions> ParseVkGetArguments(const std::vector<std::string>& args, std::string& error) {
    VkGetOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return options;
        }
        bool takesValue = arg == "-o" || arg == "--size" || arg == "--md5" || arg == "--cdn" ||
                          arg == "--min-speed" || arg == "--ip" || arg == "--limit-rate";
        // Checked here for all options with a value, so that each args[++i] below stays within the
        // vector.
        if (takesValue && i + 1 >= args.size()) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        uint64_t number = 0;
        if (arg == "-o") {
            options.output = args[++i];
        } else if (arg == "--size") {
            // Zero is refused here and for --limit-rate, where a limit of 0 would mean no limit;
            // --min-speed accepts it, as it is the default.
            if (!ParseNumber(args[++i], number) || number == 0) {
                error = "--size needs a positive number";
                return std::nullopt;
            }
            options.size = number;
        } else if (arg == "--md5") {
            options.md5 = args[++i];
            if (!IsHex32(options.md5)) {
                error = "--md5 needs 32 hex digits";
                return std::nullopt;
            }
            // Lower case is needed for the comparison in DigestMatches, and it gives the same
            // download key however the digest was typed.
            std::transform(options.md5.begin(), options.md5.end(), options.md5.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
        } else if (arg == "--cdn") {
            options.cdnHost = args[++i];
        } else if (arg == "--min-speed") {
            if (!ParseNumber(args[++i], number)) {
                error = "--min-speed needs a number";
                return std::nullopt;
            }
            options.minSpeed = number;
        } else if (arg == "--limit-rate") {
            if (!ParseRate(args[++i], number) || number == 0) {
                error = "--limit-rate needs a positive number of bytes per second (suffix k, m or g allowed)";
                return std::nullopt;
            }
            options.limitRate = number;
        } else if (arg == "--ip") {
            options.addresses.push_back(args[++i]);
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return std::nullopt;
        } else if (options.url.empty()) {
            options.url = arg;
        } else {
            error = "more than one URL";
            return std::nullopt;
        }
    }
    if (options.url.empty() || options.output.empty()) {
        error = "a URL and -o FILE are needed";
        return std::nullopt;
    }
    return options;
}

// The type selects how the code is read: 1 as a system error number, 3 as one of the engine's own
// codes, 4 as an HTTP status and 5 as a libcurl result.
std::string DescribeResult(int32_t type, int32_t code) {
    switch (type) {
        case 1:
            return "system error " + std::to_string(code);
        case 4:
            // One code under the HTTP type is not a status but the engine's mark for a whole-file
            // answer to a range request, so it is singled out first.
            return code == kDownloadErrorFullAnswer ? "server ignored the range"
                                                    : "HTTP status " + std::to_string(code);
        case 5:
            return std::string("transfer: ") + curl_easy_strerror(static_cast<CURLcode>(code));
        case 3:
            switch (code) {
                case kTaskCreateFileFailed:
                    return "the data file could not be created";
                case kTaskNoSource:
                    return "no source left for 10 seconds";
                case kDownloadErrorLength:
                    return "wrong length";
                case kDownloadErrorDataFileBusy:
                    return "being downloaded by another process";
                case kDownloadErrorDataFileLost:
                    return "the data file was deleted or replaced during the download";
                case kDownloadErrorEncoding:
                    return "an answer in an encoding that was not asked for";
                default:
                    return "engine error";
            }
        default:
            return "unknown";
    }
}

int RunVkGet(const VkGetOptions& options) {
    uint64_t size = 0;
    // A size given by the user wins and saves the request to the server. This is settled before
    // anything is started, so the early return has nothing to shut down.
    if (options.size) {
        size = *options.size;
    } else if (std::optional<uint64_t> learned = LearnSize(options.url)) {
        size = *learned;
    } else {
        std::fprintf(stderr, "vkget: the server did not tell the size; give --size\n");
        return kVkGetNoSize;
    }
    // Taken after the size request, so the time in the summary does not include it.
    const uint64_t startMs = platform::GetTickCount64();
    Run run;
    run.options = &options;
    run.size = size;
    run.destination = WindowsPathOf(options.output);
    run.terminal = ::isatty(STDERR_FILENO) != 0;
    g_run = &run;

    SetMainThread();
    CSpeedCenter::Instance()->SetLimit(options.limitRate);
    CMainThreadDispatcher::Instance()->Start();
    CDownloadTaskQueue* queue = CDownloadTaskQueue::Instance();
    queue->StartEngine();
    queue->StartDispatcher();
    queue->SetRecordCompleteHook(&KeepLastCause);
    platform::UINT_PTR processTimer = platform::SetTimer(nullptr, 0, 500, &ProcessTimer);
    platform::WatchTerminationSignals(&Run::Terminate, &run);

    if (queue->StartDownload(MakeRequest(options, run, size))) {
        platform::MSG msg;
        // Both conditions are needed: done ends the loop after a completion, and the quit message
        // ends it after a signal, when done is still false.
        while (!run.done && platform::GetMessage(&msg) > 0) {
            platform::DispatchMessage(&msg);
        }
        if (!run.done) {
            queue->CancelDownload(run.destination);  // keeps both files for the next run
        }
    } else {
        std::fprintf(stderr, "vkget: the download could not be started\n");
        // Marked as done with a failing pair, so that Finish reports a failed download and not an
        // interruption that could be resumed.
        run.done = true;
        run.type = 3;
        run.code = -1;
    }

    // Whatever holds a pointer to run or uses g_run is taken down while run still exists: first
    // the signal watch, the timer and the hook, then the dispatcher and the engine. Finish comes
    // last, so it reads a record and a file that the engine is no longer working on.
    platform::StopWatchingTerminationSignals();
    platform::KillTimer(nullptr, processTimer);
    queue->SetRecordCompleteHook(nullptr);
    queue->StopDispatcher();
    queue->StopEngine();
    CMainThreadDispatcher::Instance()->Shutdown();
    return Finish(options, run, static_cast<double>(platform::GetTickCount64() - startMs) / 1000.0);
}

std::string VkGetSummary(uint64_t size, double seconds, uint64_t transferred, double transferSeconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    std::string line = "vkget: " + ToUtf8(FormatSize(size, true)) + " in " + time;
    // Both guards matter: a single progress report gives equal first and last values, so there is
    // no transfer time to divide by. Otherwise 10485760 bytes in 4 seconds give 2621440 bytes per
    // second.
    if (transferred > 0 && transferSeconds > 0) {
        const auto average = static_cast<uint64_t>(static_cast<double>(transferred) / transferSeconds);
        line += ", " + ToUtf8(FormatSize(average, true)) + "/s on average";
    }
    return line;
}
