// Writes a run log the way the installer starts one (MainApp::Init): the settings
// file beside the executable is read, its LogKey (or the built-in key) keys the
// file logger, and the log goes to <folder>\MiniLog\rira_viroravori<start>.elog.
// Then one line of each kind. runlog_format.sh copies this program into a folder
// of its own, runs it under Wine and reads the log with the Linux elogcat.
#include <cstdio>
#include <string>

#include "AppSettings.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/FileUtils.h"

int main() {
    AppSettings settings;
    LoadBuildFlags(settings);
    LoadSettingsFile(settings);
    FileLogger* log = FileLogger::Instance();
    if (!log->Open(LogFilePath())) {
        std::fputs("vk_runlogwriter: cannot open the run log\n", stderr);
        return 1;
    }
    log->Info(u"runlog format: short");
    LogEvent(LOG_WARN, 220, u"util\\FileUtils", u"CreateDirByVk:%s GetLastError %u", u"D:\\Games\\", 5u);
    LogEvent(LOG_ERRO, 7, u"Updater\\Updater", u"%s %d%%", u"中文 ünïcödé", 100);
    log->Info(u"long " + std::u16string(1000, u'x'));
    log->Error(u"");
    log->Close();
    return 0;
}
