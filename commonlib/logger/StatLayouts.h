/*
 * Fixes which fields of a statistics record go into an encoded line and at which position. Each
 * array lists key names, and the span built on it has the type that RecordFields, BuildRecordLine
 * and CompleteRecord take. They look up each name in the record exactly as it is spelled here, so
 * it must match the key that the record's builder sets. A name without a value still takes its
 * place as an empty text, which keeps the later columns in position. Every layout starts with
 * "ftime" and has "logname" third.
 */
#pragma once
// The statistics record layouts: the field order of each encoded record line.
// The collector reads a line by position, so the order is part of the wire format.

#include <span>

using RecordLayout = std::span<const char16_t* const>;

namespace layout_detail {

// Eleven names give a line with ten tabs, however many values are missing. "login_ip" is not among
// them, so the marker that CompleteRecord may put into such a record stays in the map and is not
// written.
inline constexpr const char16_t* kLayoutDownInstall[] = {
    u"ftime", u"logic_sevice_id", u"logname",    u"title", u"version", u"mac", u"package_id", u"gate",
    u"os",    u"count_dimension", u"count_value"};

// Fourteen columns, with the "stats_col" map last. SetEventFields takes care of six of them and
// CompleteRecord of "ftime"; the others come from the record itself or from the device attributes.
inline constexpr const char16_t* kLayoutEvent[] = {
    u"ftime",     u"server",  u"logname",   u"event_type", u"info_version", u"uid",     u"platform",
    u"device_id", u"network", u"stats_obj", u"event_id",   u"event_label",  u"context", u"stats_col"};

// "region" is the eleventh column, so the ones behind it sit one place later than in kLayoutEvent:
// "event_id" moves from 11th to 12th and "stats_col" from 14th to 15th. A line must be built with
// the layout that belongs to its log name.
inline constexpr const char16_t* kLayoutIntlEvent[] = {
    u"ftime",       u"server",    u"logname",   u"event_type", u"info_version", u"uid",
    u"platform",    u"device_id", u"network",   u"stats_obj",  u"region",       u"event_id",
    u"event_label", u"context",   u"stats_col", u"lang"};

// Ten columns. "uid" comes before "version" here, while kLayoutRole and kLayoutFileDownload have
// the two the other way round, so a position cannot be carried over from one layout to another.
inline constexpr const char16_t* kLayoutAccount[] = {
    u"ftime",   u"logic_sevice_id", u"logname",   u"title",      u"uid",
    u"version", u"account_level",   u"stats_obj", u"stats_type", u"stats_col"};

// Twenty-four columns, the longest layout. "login_ip" is the sixth: a record without an address
// gets kRemoteIpMarker there from CompleteRecord, so that column does not go out empty.
inline constexpr const char16_t* kLayoutLogin[] = {u"ftime",
                                                   u"logic_sevice_id",
                                                   u"logname",
                                                   u"title",
                                                   u"uid",
                                                   u"login_ip",
                                                   u"network_env",
                                                   u"carrier",
                                                   u"os",
                                                   u"account_reg_time",
                                                   u"reg_channel",
                                                   u"login_channel",
                                                   u"account_level",
                                                   u"account_point",
                                                   u"account_honor",
                                                   u"account_privilege",
                                                   u"version",
                                                   u"stats_obj",
                                                   u"stats_type",
                                                   u"stats_location",
                                                   u"stats_count",
                                                   u"stats_rel",
                                                   u"opt_result",
                                                   u"stats_col"};

// Twenty columns, ending in the same seven names as kLayoutLogin, "stats_obj" to "stats_col". That
// block starts at the 14th column here and at the 18th there.
inline constexpr const char16_t* kLayoutServerAccess[] = {u"ftime",
                                                          u"logic_sevice_id",
                                                          u"logname",
                                                          u"title",
                                                          u"physical_service_ip",
                                                          u"login_ip",
                                                          u"network_env",
                                                          u"carrier",
                                                          u"mac",
                                                          u"uid",
                                                          u"url",
                                                          u"os",
                                                          u"version",
                                                          u"stats_obj",
                                                          u"stats_type",
                                                          u"stats_location",
                                                          u"stats_count",
                                                          u"stats_rel",
                                                          u"opt_result",
                                                          u"stats_col"};

// Also twenty columns, so the number of tabs does not tell this line from a kLayoutServerAccess
// one: "uid", for example, is sixth here and tenth there.
inline constexpr const char16_t* kLayoutFileDownload[] = {u"ftime",        u"logic_sevice_id",
                                                          u"logname",      u"title",
                                                          u"version",      u"uid",
                                                          u"platform",     u"mac",
                                                          u"login_ip",     u"network_env",
                                                          u"carrier",      u"gate",
                                                          u"file_name",    u"serverdown_ip",
                                                          u"host",         u"startdown_time",
                                                          u"enddown_time", u"downloads",
                                                          u"down_version", u"stats_col"};

// Fourteen columns like kLayoutEvent, but only "ftime", "logname", "uid" and "stats_col" stand at
// the same position in both.
inline constexpr const char16_t* kLayoutRole[] = {
    u"ftime",   u"logic_sevice_id", u"logname",       u"title",    u"version",
    u"uid",     u"role_id",         u"mac",           u"os",       u"login_ip",
    u"devices", u"network_env",     u"login_channel", u"stats_col"};

// Fifteen columns. The last is "kv" and there is no "stats_col", so a value set through
// SetStatsColumn does not reach this line. A map stored under "kv" is written as "key:value" pairs
// by FieldText.
inline constexpr const char16_t* kLayoutDeviceEvent[] = {
    u"ftime",       u"logic_sevice_id", u"logname",  u"event_type", u"event_id", u"version", u"os", u"uid",
    u"event_label", u"platform",        u"login_ip", u"devices",    u"udid",     u"context", u"kv"};

}  // namespace layout_detail

// Log name "c_downInstall_hollin_5.2": the install-finished record.
inline constexpr RecordLayout DownInstallLayout{layout_detail::kLayoutDownInstall};
// Log name "d_event_hollin_5.2": events of both statistics clients.
inline constexpr RecordLayout EventLayout{layout_detail::kLayoutEvent};
// Log name "event_svpc_2.1": EventLayout with "region" before "event_id" and "lang" at the end.
inline constexpr RecordLayout IntlEventLayout{layout_detail::kLayoutIntlEvent};
// The rest of the shared layout table; no event of the installer uses them.
inline constexpr RecordLayout AccountLayout{layout_detail::kLayoutAccount};
// A span is just a pointer and a length over an array with static storage, so it can be passed by
// value and kept for the whole run.
inline constexpr RecordLayout LoginLayout{layout_detail::kLayoutLogin};
// The length is taken from the array: a name added there changes the span, the line and the number
// of tabs together.
inline constexpr RecordLayout ServerAccessLayout{layout_detail::kLayoutServerAccess};
inline constexpr RecordLayout FileDownloadLayout{layout_detail::kLayoutFileDownload};
inline constexpr RecordLayout RoleLayout{layout_detail::kLayoutRole};
inline constexpr RecordLayout DeviceEventLayout{layout_detail::kLayoutDeviceEvent};
