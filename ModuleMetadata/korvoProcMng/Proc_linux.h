#pragma once
// Readers of one attribute of one process from /proc.
//
// Every reader opens, reads once and closes its file on each call; a file
// longer than the reader's buffer is silently cut. Only regular files are
// read, and the open never blocks: a FIFO or directory where a /proc file
// should be (a container's own tree in place of procfs) fails the reader. The byte bounds below are
// part of the contract: callers (and their tests) rely on the exact cut.
// The parsing half of each reader is exposed as a pure function on a string
// or byte buffer so that it can be fed literal /proc text.
//
// Pids are formatted as unsigned decimal numbers ("/proc/%u/...").
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "CProcItem.h"
#include "stProcUserInfo.h"

// ---- buffer sizes (bytes, terminating NUL included) ----
constexpr size_t kProcTextBufSize = 8192;    // ReadProcText, ReadCmdLineWithOffsets: 8191 bytes read at most
constexpr size_t kProcStatBufSize = 512;     // stat line and the usual status read: 511 bytes at most
constexpr size_t kProcStatusBufSize = 2048;  // status in GetProcUidGid: 2047 bytes at most
constexpr size_t kProcLinkBufSize = 4096;    // readlink targets: 4095 bytes at most
constexpr size_t kProcPwBufMax = 1024;       // getpwuid_r / getgrgid_r name buffer cap

// ---- raw readers ----

// readlink into a 4096-byte buffer. False on error; out untouched then.
bool ReadLinkText(const std::string& path, std::string& out);

// Reads at most nSize - 1 bytes with one read call and NUL-terminates them;
// nSize becomes the count read. False when open or read fails (nSize 0 gives
// false without reading).
bool ReadSmallFile(const std::string& path, char* pBuf, size_t& nSize);

// One read of at most 8191 bytes; NUL bytes become spaces and one trailing
// space is cut. An empty file gives true and an empty text.
bool ReadProcText(const std::string& path, std::string& out);

// ---- per-process readers (pid as a 32-bit value) ----

bool GetProcExe(uint32_t nPid, std::string& out);        // out kept on failure
bool GetProcCwd(uint32_t nPid, std::string& out);        // out cleared first
bool GetProcComm(uint32_t nPid, std::string& out);       // without its line feed; false when empty
bool GetProcCmdLine(uint32_t nPid, std::string& out, int nFlag = 1); // flag has no effect
bool GetProcCgroup(uint32_t nPid, std::string& out);     // out kept on failure
bool GetProcMountInfo(uint32_t nPid, std::string& out);  // first 8191 bytes; out kept on failure
// The number between the brackets of /proc/<pid>/ns/<name> ("pid:[4026531836]").
bool GetProcNsId(uint32_t nPid, const std::string& strNsName, std::string& out);
bool GetProcUidGid(uint32_t nPid, int32_t& nRuid, int32_t& nEuid, int32_t& nRgid, int32_t& nEgid);
bool GetProcUserName(uint32_t nPid, std::string& out);   // name of the real user

bool IdToUser(int32_t nUid, std::string& out);
bool GidToGroup(int32_t nGid, std::string& out);

bool ReadStatSessionTty(uint32_t nPid, int32_t& nSession, int32_t& nTtyNr);
// Reads the given stat file (512 bytes) for stat fields 4 and 22.
bool ReadStatPpidStartTicks(const std::string& strStatPath, uint64_t& nStartTicks, uint32_t& nPPid);
// Arguments joined by single spaces and the offsets text "0,e0,s1,e1,...".
bool ReadCmdLineWithOffsets(uint32_t nPid, std::string& strCmdLine, std::string& strOffsets);

// Fills the item for item.nPid (command line, exe, name, cgroup on 64-bit
// kernels >= 3.8, start ticks/time; parent pid only when still 0).
bool FillProcItem(CProcItem& item);
// Appends up to nMaxCount items for the processes under /proc, in readdir
// order, sleeping 250 ms after every 64 entries. nUnused has no effect.
void ListProcItems(std::list<CProcItem>& lstItems, int32_t nMaxCount, bool bWithCmdLine, int32_t nUnused = 0);

// cwd, session and terminal (stat), real/effective ids (status). True only
// when every step succeeded; fields written before a failure stay written.
bool ReadProcUserInfo(uint32_t nPid, const std::string& strUnused, stProcUserInfo& info);
// Owner, group and mode of a regular file; the record is untouched otherwise.
// Answers whether the record was written.
bool StatExeOwner(const std::string& strPath, stProcUserInfo& info);

// Text after the last "/"; the whole path without "/"; empty for a trailing "/".
// Always true.
bool GetBaseName(const std::string& strPath, std::string& out);

// ---- pure parsers (no I/O) ----

// NUL bytes of data[0..nLen) become spaces, then one trailing space is cut;
// the result is read as a NUL-terminated text (stops at nothing else).
void ProcBytesToText(const char* pData, size_t nLen, std::string& out);

// Joins a raw cmdline byte buffer (at most 8191 bytes) as ReadCmdLineWithOffsets does.
void JoinCmdLineWithOffsets(const char* pData, size_t nLen, std::string& strCmdLine, std::string& strOffsets);

// Stat line: parsed from two bytes after the first ')' when those lie inside
// the text. "%*c %*d %*d %d %d " -> session, tty.
bool ParseStatSessionTty(const std::string& strStat, int32_t& nSession, int32_t& nTtyNr);
// Field 4 (parent pid) and field 22 (start ticks).
bool ParseStatPpidStartTicks(const std::string& strStat, uint64_t& nStartTicks, uint32_t& nPPid);

// Status text: "Uid:\t" ruid euid, then "Gid:\t" (searched after the uid
// numbers) rgid egid.
bool ParseStatusUidGid(const std::string& strStatus, int32_t& nRuid, int32_t& nEuid, int32_t& nRgid, int32_t& nEgid);
// First number after "Uid:\t".
bool ParseStatusRuid(const std::string& strStatus, int32_t& nRuid);

// "pid:[4026531836]" -> "4026531836".
bool ParseNsIdLink(const std::string& strLink, std::string& out);

// The once-only kernel decision of FillProcItem on given uname fields:
// release >= 3.8 (major*256+minor > 775) and a machine name containing "64".
bool KernelWantsCgroup(const char* pRelease, const char* pMachine);
