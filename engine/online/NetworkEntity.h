#pragma once
// The engine side of the online layer: the network interface of replicated objects and the base of
// the objects that stand for an entity in a replicated session. The online layer completes both;
// here the base gives the defaults its subclasses override.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "engine/streams/BinaryStream.h"

// The network interface of replicated objects: the object's 64-bit net object id and the text
// prefix under which its net descriptors and messages are named. The replication engine adds the
// operations it calls; their defaults do nothing.
class ReplicatedComponentInterface {
 public:
  virtual ~ReplicatedComponentInterface() = default;
  virtual uint64_t GetNetObjectId() const = 0;
  // Sets the out text to the prefix and returns it.
  virtual SimpleString& GetNetNamePrefix(SimpleString& out) const = 0;
};

class NetworkEntity : public ManagedObject, public ReplicatedComponentInterface {
  GLS_CLASS(NetworkEntity)

  NetworkEntity() = default;
  ~NetworkEntity() override = default;
  NetworkEntity(const NetworkEntity&) = delete;
  NetworkEntity& operator=(const NetworkEntity&) = delete;

  // A copy of the base part (the online layer's classes copy their own fields after it).
  Object* Clone(Object* target) const override;

  // 0: the base stands for no net object; subclasses answer theirs.
  uint64_t GetNetObjectId() const override { return 0; }
  // The empty text: subclasses name their own prefix.
  SimpleString& GetNetNamePrefix(SimpleString& out) const override;
};
