// The channel between the model importer and its child program
// TravikModelImporter, which runs the Open Asset Import Library apart from the
// client: message framing, the read request, the files the child asks for,
// and the child's answer (the scene the library read, in a format of our own).
//
// The answer comes from a program that has just read a model from outside, so
// it is read as outside input: every count is checked against the bytes left
// before anything is allocated, every index against the array it points into,
// the node tree's depth is bounded, and material properties are checked so
// that the library's own accessors cannot read past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <assimp/scene.h>

namespace ImporterChannel
{
/// Message kinds. Parent to child: Read, File, ExistsAnswer. Child to parent: Open, Exists, Answer.
enum MessageType : uint32_t
{
    MsgRead = 1,          ///< a model to read (EncodeReadRequest)
    MsgFile = 2,          ///< the answer to MsgOpen: one byte found (0/1), then the file's bytes
    MsgExistsAnswer = 3,  ///< the answer to MsgExists: one byte (0/1)
    MsgOpen = 10,         ///< the library opens a file: its name (UTF-8)
    MsgExists = 11,       ///< the library asks whether a file exists: its name
    MsgAnswer = 12,       ///< the outcome of the read (EncodeAnswer)
};

/// Every message starts with Magic, its type and the length of what follows.
constexpr uint32_t Magic = 0x314D4954u;  // "TIM1"
constexpr size_t HeaderSize = 16;
/// The longest file name the child may ask for.
constexpr uint64_t MaxNameBytes = 4096;
/// The largest answer the importer takes (a larger one fails the import).
constexpr uint64_t MaxAnswerBytes = uint64_t(512) << 20;
/// The largest file the importer hands to the child.
constexpr uint64_t MaxFileBytes = uint64_t(512) << 20;
/// The largest read request the child takes.
constexpr uint64_t MaxRequestBytes = uint64_t(1) << 30;
/// The deepest node tree an answer may hold (the root is depth 1).
constexpr unsigned MaxNodeDepth = 1024;
/// The most nodes, meshes, bones, materials, material properties,
/// animations and animation channels an answer may hold together.
constexpr size_t MaxNamedObjects = 250000;
/// The largest material property.
constexpr uint32_t MaxPropertyBytes = 1u << 20;

/// How the child reads the model.
enum ReadSource : uint32_t
{
    ReadByName = 0,    ///< the library opens the name through the channel; the request's bytes, when
                       ///< there are any, are that file's (sparing the first question)
    ReadFromMemory = 1 ///< the request's bytes, the hint naming the format; further files through the channel
};

std::string EncodeHeader(uint32_t type, uint64_t length);
/// False when the bytes do not start with Magic.
bool DecodeHeader(const char* bytes, uint32_t& type, uint64_t& length);

/// Request flags.
constexpr uint32_t FlagLibraryLog = 1u << 0;  ///< the library logs verbosely into "assimp-orvanite-import.log"

struct ReadRequest
{
    uint32_t steps = 0;
    uint32_t source = ReadByName;
    uint32_t flags = 0;
    /// The vertices the model may expand to (each mesh once for every node
    /// that shows it), counted before the steps run; 0: no bound.
    uint64_t vertexBudget = 0;
    std::string name;
    std::string hint;
    std::string data;
};

/// The payload of MsgRead.
std::string EncodeReadRequest(uint32_t steps, uint32_t source, uint32_t flags, uint64_t vertexBudget, const std::string& name,
                              const std::string& hint, const void* data, size_t size);
bool DecodeReadRequest(const char* bytes, size_t size, ReadRequest& out);

/// The payload of MsgAnswer: the scene when the library read the model (null
/// when it did not), and the library's error text.
std::string EncodeAnswer(const aiScene* scene, const std::string& error);
/// The vertices the scene's nodes expand to (each mesh counted once for every
/// node that names it, the tree walked without recursion), stopping past limit.
uint64_t ExpandedVertices(const aiScene* scene, uint64_t limit);
/// The payload of MsgAnswer when the model expands past the request's vertex budget.
std::string EncodeOverVertexBudget();

struct Answer
{
    /// The scene, ours to change; null when the library did not read the model.
    std::unique_ptr<aiScene> scene;
    std::string error;
    /// The model expands past the request's vertex budget (no scene).
    bool overVertexBudget = false;
};

/// Reads the payload of MsgAnswer. False, with why set, when it is not a
/// well-formed answer (anything out of bounds, left over or missing).
bool DecodeAnswer(const char* bytes, size_t size, Answer& out, std::string& why);
}
