#pragma once
// The registration lines of reflected classes and plain structures (see ClassDescriptor.h for the
// pattern): the constant-initialised descriptor, whose default create function is the one creation
// path of ObjectFactory, and the start-up initialiser that queues it for the class manager.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/managed/ObjectFactory.h"
#include "engine/reflection/ClassDescriptor.h"

namespace ClassDetail {

// The default create function: the one creation path every class shares.
template <typename T>
void* CreateObject(uint32_t objectId, void* memory) {
  return ObjectFactory::Create<T>(objectId, memory);
}

// The fields classes and plain structures take from their options alike.
constexpr ClassDescriptor DescribeShared(const char* name, uint32_t parentId, uint32_t size,
                                         const ClassOptions& options) {
  ClassDescriptor d{};
  d.properties = options.properties.records;
  d.propertyCount = options.properties.count;
  d.enums = options.enums;
  d.enumCount = options.enumCount;
  d.bitFieldGroups = options.bitFieldGroups;
  d.bitFieldGroupCount = options.bitFieldGroupCount;
  d.name = name;
  d.parentId = parentId;
  d.classId = StringId(name);
  d.size = size;
  d.flags = options.flags;
  d.memberOffset = options.memberOffset;
  d.version = options.version;
  d.valueSerialize = options.valueSerialize;
  d.structureSerialize = options.structureSerialize;
  d.extra = options.extra;
  return d;
}

template <typename T, typename Parent>
constexpr ClassDescriptor Describe(const char* name, const ClassOptions& options) {
  const bool abstract = (options.flags & ClassFlag::Abstract) != 0;
  ClassDescriptor d = DescribeShared(name, Parent::kClassId, sizeof(T), options);
  if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>) {
    d.create = abstract ? nullptr : (options.create.set ? options.create.function : &CreateObject<T>);
  } else {
    d.create = abstract ? nullptr : options.create.function;
  }
  d.alignment = abstract ? 0 : static_cast<uint32_t>(alignof(T));
  d.destroy = abstract ? nullptr : (options.destroy.set ? options.destroy.function : &DestroyObject<T>);
  d.finalize = options.finalize.set ? options.finalize.function : &FinalizeObject;
  d.copy = options.copy.function;
  return d;
}

template <typename T>
constexpr ClassDescriptor DescribeStruct(const char* name, const ClassOptions& options) {
  ClassDescriptor d = DescribeShared(name, ClassId::PlainStructure, sizeof(T), options);
  d.create = options.create.set ? options.create.function : &CreateObject<T>;
  d.copy = options.copy.set ? options.copy.function : &CopyStruct<T>;
  d.alignment = static_cast<uint32_t>(alignof(T));
  d.destroy = options.destroy.set ? options.destroy.function : &DestroyObject<T>;
  d.finalize = options.finalize.set ? options.finalize.function : &NoOp;
  return d;
}
}  // namespace ClassDetail

// Options left out of the designated list keep their defaults.
#define GLS_OPTIONS_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmissing-field-initializers\"")
#define GLS_OPTIONS_END _Pragma("GCC diagnostic pop")

#define GLS_REGISTER_CLASS(Name, Parent, ...)                                                   \
  GLS_OPTIONS_BEGIN                                                                             \
  constinit ClassDescriptor Name::s_descriptor =                                                \
      ClassDetail::Describe<Name, Parent>(#Name, ClassOptions{__VA_ARGS__});                    \
  GLS_OPTIONS_END                                                                               \
  static ClassRegistrar g_classRegistrar_##Name(Name::s_descriptor);

#define GLS_REGISTER_STRUCT(Name, ...)                                                          \
  GLS_OPTIONS_BEGIN                                                                             \
  constinit ClassDescriptor Name::s_descriptor =                                                \
      ClassDetail::DescribeStruct<Name>(#Name, ClassOptions{__VA_ARGS__});                      \
  GLS_OPTIONS_END                                                                               \
  static ClassRegistrar g_classRegistrar_##Name(Name::s_descriptor);
