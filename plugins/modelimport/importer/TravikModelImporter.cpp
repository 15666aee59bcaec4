// TravikModelImporter: the model import plug-in's child program. It reads
// models with the Open Asset Import Library apart from the client, so that a
// model that crashes the library, runs it out of memory or keeps it busy ends
// only this program. It reads requests on its standard input and answers on
// its standard output (ImporterChannel.h); every file the library opens is
// asked of the importer, which decides what the model may read. It ends when
// its input closes.
#include "ImporterChannel.h"

#include <assimp/DefaultLogger.hpp>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

namespace
{
int inFd = 0;
int outFd = 1;

bool ReadAll(void* to, size_t n)
{
    char* p = static_cast<char*>(to);
    while (n > 0)
    {
        const ssize_t got = ::read(inFd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool WriteAll(const char* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t put = ::write(outFd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

[[noreturn]] void Quit(int code)
{
    ::_exit(code);
}

void Send(uint32_t type, const std::string& payload)
{
    // One write: the importer wakes once for a small message.
    const std::string message = ImporterChannel::EncodeHeader(type, payload.size()) + payload;
    if (!WriteAll(message.data(), message.size()))
        Quit(2);
}

/// The next message; ends the program when the input closes or breaks the framing.
uint32_t Receive(std::string& payload, uint64_t limit)
{
    char header[ImporterChannel::HeaderSize];
    if (!ReadAll(header, sizeof header))
        Quit(0);
    uint32_t type = 0;
    uint64_t length = 0;
    if (!ImporterChannel::DecodeHeader(header, type, length) || length > limit)
        Quit(3);
    payload.resize(size_t(length));
    if (length > 0 && !ReadAll(&payload[0], size_t(length)))
        Quit(0);
    return type;
}

/// One file the importer handed over, read from memory.
class MemoryStream : public Assimp::IOStream
{
public:
    explicit MemoryStream(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
    size_t Read(void* buffer, size_t size, size_t count) override
    {
        if (size == 0 || count == 0)
            return 0;
        const size_t whole = std::min(count, (bytes_->size() - pos_) / size);
        std::memcpy(buffer, bytes_->data() + pos_, whole * size);
        pos_ += whole * size;
        return whole;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        size_t to = 0;
        switch (origin)
        {
        case aiOrigin_SET:
            to = offset;
            break;
        case aiOrigin_CUR:
            to = pos_ + offset;
            break;
        case aiOrigin_END:
            if (offset > bytes_->size())
                return aiReturn_FAILURE;
            to = bytes_->size() - offset;
            break;
        default:
            return aiReturn_FAILURE;
        }
        if (to > bytes_->size())
            return aiReturn_FAILURE;
        pos_ = to;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return pos_; }
    size_t FileSize() const override { return bytes_->size(); }
    void Flush() override {}

private:
    std::shared_ptr<const std::string> bytes_;
    size_t pos_ = 0;
};

/// The library's file access: each name is asked of the importer once per read.
class ChannelIOSystem : public Assimp::IOSystem
{
public:
    /// A file known before the library asks for it.
    void Add(const std::string& name, std::string bytes)
    {
        files_[name] = std::make_shared<const std::string>(std::move(bytes));
    }
    bool Exists(const char* file) const override
    {
        const std::string name = file ? file : "";
        if (files_.count(name))
            return files_.at(name) != nullptr;
        if (name.size() > ImporterChannel::MaxNameBytes)
            return false;
        Send(ImporterChannel::MsgExists, name);
        std::string answer;
        if (Receive(answer, 1) != ImporterChannel::MsgExistsAnswer || answer.size() != 1)
            Quit(3);
        return answer[0] == 1;
    }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode = "rb") override
    {
        // Reading only.
        if (!mode || !std::strchr(mode, 'r'))
            return nullptr;
        const std::string name = file ? file : "";
        auto known = files_.find(name);
        if (known == files_.end())
        {
            std::shared_ptr<const std::string> bytes;
            if (name.size() <= ImporterChannel::MaxNameBytes)
            {
                Send(ImporterChannel::MsgOpen, name);
                std::string answer;
                if (Receive(answer, ImporterChannel::MaxFileBytes + 1) != ImporterChannel::MsgFile || answer.empty())
                    Quit(3);
                if (answer[0] == 1)
                    bytes = std::make_shared<const std::string>(answer, 1);
            }
            known = files_.emplace(name, bytes).first;
        }
        return known->second ? new MemoryStream(known->second) : nullptr;
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

private:
    std::map<std::string, std::shared_ptr<const std::string>> files_;
};

void Serve(ImporterChannel::ReadRequest& request)
{
    if ((request.flags & ImporterChannel::FlagLibraryLog) && Assimp::DefaultLogger::isNullLogger())
        Assimp::DefaultLogger::create("assimp-orvanite-import.log", Assimp::Logger::VERBOSE, aiDefaultLogStream_FILE);
    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // Without pivot nodes an FBX file's bones carry the names of its nodes.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    ChannelIOSystem* files = new ChannelIOSystem;
    importer.SetIOHandler(files);
    const aiScene* scene = nullptr;
    if (request.source == ImporterChannel::ReadByName && !request.data.empty())
        files->Add(request.name, std::move(request.data));
    // The plain read first: the steps (pre-transforming above all) copy a
    // mesh for every node that shows it, so the copies are counted before.
    if (request.source == ImporterChannel::ReadFromMemory)
        scene = request.data.empty() ? nullptr
                                     : importer.ReadFileFromMemory(request.data.data(), request.data.size(), 0,
                                                                   request.hint.c_str());
    else
        scene = importer.ReadFile(request.name.c_str(), 0);
    if (scene && request.vertexBudget > 0 &&
        ImporterChannel::ExpandedVertices(scene, request.vertexBudget) > request.vertexBudget)
    {
        Send(ImporterChannel::MsgAnswer, ImporterChannel::EncodeOverVertexBudget());
        return;
    }
    if (scene && request.steps)
        scene = importer.ApplyPostProcessing(request.steps);
    Send(ImporterChannel::MsgAnswer, ImporterChannel::EncodeAnswer(scene, scene ? std::string() : importer.GetErrorString()));
}
}

int main()
{
    // The answers go to a descriptor of their own: nothing the library prints reaches the channel.
    outFd = ::dup(1);
    if (outFd < 0 || ::dup2(2, 1) < 0)
        return 1;
    std::signal(SIGPIPE, SIG_IGN);
    for (;;)
    {
        std::string payload;
        const uint32_t type = Receive(payload, ImporterChannel::MaxRequestBytes);
        ImporterChannel::ReadRequest request;
        if (type != ImporterChannel::MsgRead || !ImporterChannel::DecodeReadRequest(payload.data(), payload.size(), request))
            return 3;
        payload.clear();
        payload.shrink_to_fit();
        Serve(request);
    }
}
