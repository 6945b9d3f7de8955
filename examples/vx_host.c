/*
 * vx_host: a small host of the Vardex handle API (vxarchive.h) in C.
 *
 *     vx_host list ARCHIVE
 *     vx_host extract ARCHIVE OUTDIR     (OUTDIR must exist)
 *     vx_host add ARCHIVE FILE...        (creates ARCHIVE when it is not there)
 *
 * Every call returns a status; on failure the handle tells what failed,
 * where, and the system's own error.
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "vxarchive.h"

static int fail(VxArchive* archive, const char* what, uint16_t status) {
    VxError error;
    memset(&error, 0, sizeof error);
    error.size = sizeof error;
    if (archive && VxGetLastError(archive, &error) == VX_OK && error.entryName[0])
        fprintf(stderr, "%s: %s (status %u) at %s, system error %d\n", what, VxStatusText(status), status,
                error.entryName, (int)error.systemError);
    else
        fprintf(stderr, "%s: %s (status %u)\n", what, VxStatusText(status), status);
    VxClose(archive);
    return 1;
}

static int list(VxArchive* archive) {
    uint32_t count = 0;
    VxGetEntryCount(archive, &count);
    for (uint32_t i = 0; i < count; ++i) {
        VxEntryInfo info;
        memset(&info, 0, sizeof info);
        info.size = sizeof info;
        if (VxGetEntryInfo(archive, i, &info) != VX_OK) continue;
        printf("%12" PRIu64 "  %2u%s  %s\n", info.uncompressedSize, info.method, info.encrypted ? "*" : " ",
               info.name);
    }
    printf("%u entries\n", count);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "extract") == 0 && argc != 4) || (strcmp(argv[1], "add") == 0 && argc < 4)) {
        fprintf(stderr, "usage: %s list ARCHIVE | extract ARCHIVE OUTDIR | add ARCHIVE FILE...\n", argv[0]);
        return 2;
    }
    const char* command = argv[1];
    VxArchive* archive = NULL;
    uint16_t status = VxOpen(argv[2], &archive);
    if (status == VX_FILE_ERROR && strcmp(command, "add") == 0) status = VxCreate(argv[2], &archive);
    if (status != VX_OK) return fail(NULL, argv[2], status);

    if (strcmp(command, "list") == 0) {
        list(archive);
    } else if (strcmp(command, "extract") == 0) {
        VxSelectAll(archive);
        status = VxExtractTo(archive, argv[3]);
        if (status != VX_OK) return fail(archive, "extract", status);
        printf("extracted to %s\n", argv[3]);
    } else if (strcmp(command, "add") == 0) {
        VxSetLevel(archive, 9);
        status = VxAddFiles(archive, (const char* const*)(argv + 3), (uint32_t)(argc - 3));
        if (status != VX_OK) return fail(archive, "add", status);
        list(archive);
    } else {
        fprintf(stderr, "unknown command %s\n", command);
        VxClose(archive);
        return 2;
    }
    VxClose(archive);
    return 0;
}
