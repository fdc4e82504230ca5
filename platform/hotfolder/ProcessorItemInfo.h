// What the framework's decision policy is told about an item a processor found. The records
// carry the processor and, for a local copy, its file; nothing about the remote entry itself.
#pragma once

#include <KelSys/FileSpec.h>

namespace HotFolder {

class Processor;

class ProcessorItemInfo {
public:
    explicit ProcessorItemInfo(Processor& processor) : mProcessor(&processor) {}
    virtual ~ProcessorItemInfo() = default;
    ProcessorItemInfo(const ProcessorItemInfo&) = default;
    ProcessorItemInfo& operator=(const ProcessorItemInfo&) = default;

    Processor& GetProcessor() const { return *mProcessor; }

private:
    Processor* mProcessor;
};

// An item that a processor has put into a local file or folder.
class HotFolderProcessorItemInfo : public ProcessorItemInfo {
public:
    HotFolderProcessorItemInfo(Processor& processor, const KelSys::FileSpec& file)
        : ProcessorItemInfo(processor), mFile(file) {}

    const KelSys::FileSpec& GetFileSpec() const { return mFile; }

private:
    KelSys::FileSpec mFile;
};

}  // namespace HotFolder
