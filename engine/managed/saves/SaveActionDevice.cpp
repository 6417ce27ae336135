#include "engine/managed/saves/SaveActionDevice.h"

#include "engine/managed/saves/SaveDevice.h"
#include "engine/managed/saves/SaveRequests.h"
#include "runtime/tolm/memory/Memory.h"

namespace {
void SetResult(SaveLoadAction& action, SaveLoadError error) {
  action.status = error == SaveLoadError_None ? SaveLoadStatus_Success : SaveLoadStatus_Failed;
  action.parameter = error;
}
}  // namespace

void FileActionDevice::PushRequestAction(IORequest& request, std::vector<SaveLoadAction>& stack) {
  stack.push_back({SaveLoadStatus_Unprocessed, request.GetActionType(), 0});
}

void FileActionDevice::ProcessAction(SaveLoadAction& action, IORequest& request) {
  const char* root = request.GetSaveRoot().c_str();
  const char* directory = request.GetSaveDirectory().c_str();
  const char* file = request.GetFilename().c_str();
  switch (action.action) {
    case SaveLoadActionType_Save: {
      auto* save = dynamic_cast<SaveRequest*>(&request);
      if (!save) return SetResult(action, SaveLoadError_WriteError);
      return SetResult(action, SaveGameWriter::WriteFile(root, directory, file, save->buffer.data(), save->buffer.size()));
    }
    case SaveLoadActionType_Load: {
      auto* load = dynamic_cast<LoadRequest*>(&request);
      if (!load) return SetResult(action, SaveLoadError_ReadError);
      void* data = nullptr;
      size_t size = 0;
      const SaveLoadError error = SaveGameWriter::ReadFile(root, directory, file, &data, &size);
      if (error == SaveLoadError_None) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        load->loadedBuffer.assign(bytes, bytes + size);
      }
      Tolm::MemFree(data);
      return SetResult(action, error);
    }
    case SaveLoadActionType_QueryExists:
      // A missing file is the answer, not an error.
      action.status = SaveGameWriter::FileExists(root, directory, file) ? SaveLoadStatus_Success : SaveLoadStatus_Failed;
      return;
    case SaveLoadActionType_Delete:
      return SetResult(action, SaveGameWriter::DeleteFile(root, directory, file));
    case SaveLoadActionType_Enumerate:
      // A folder that cannot be listed is an empty list, not a failure.
      if (auto* enumerate = dynamic_cast<EnumerateRequest*>(&request)) {
        enumerate->results.clear();
        for (const SaveGameWriter::EntryInfo& file : SaveGameWriter::ListFiles(root, directory, enumerate->extension.c_str()))
          enumerate->results.push_back(
              {file.fileName, SaveGameWriter::MakeEntryText(file.fileName.c_str(), file.modifiedSeconds)});
      }
      action.status = SaveLoadStatus_Success;
      return;
    case SaveLoadActionType_SelectDevice:
      action.status = SaveLoadStatus_Success;
      return;
    default:
      return;  // a pick from a list is not answered by a device
  }
}
