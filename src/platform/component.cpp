/*
 * Implements what components share: operations called by name, typed fields from the scene, tasks
 * that live as long as their owner, and the registry that creates components by type name.
 * Bindings and fields are looked up in maps, and a miss gives false, null or the caller's
 * fallback. Tasks are held in tasks_, while a TaskHandle only refers to them weakly.
 */
#include "platform/component.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "platform/engine.h"

namespace pd::platform {

Component::~Component() = default;

bool Component::Invoke(std::string_view name) {
  auto it = operations_.find(std::string(name));
  if (it == operations_.end()) return false;
  it->second();
  return true;
}

bool Component::Invoke(std::string_view name, const std::string& argument) {
  auto it = text_operations_.find(std::string(name));
  if (it == text_operations_.end()) return false;
  it->second(argument);
  return true;
}

bool Component::HasOperation(std::string_view name) const {
  return operations_.count(std::string(name)) > 0 || text_operations_.count(std::string(name)) > 0;
}

void Component::Bind(std::string name, std::function<void()> op) {
  // Binding a name again replaces the earlier operation. Operations with and without text are kept
  // apart, so one name can have both.
  operations_[std::move(name)] = std::move(op);
}

void Component::BindWithText(std::string name, std::function<void(const std::string&)> op) {
  text_operations_[std::move(name)] = std::move(op);
}

Element* Component::FieldRef(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return nullptr;
  if (auto* ref = std::get_if<ElementRef>(&it->second.value)) return Resolve(*ref);
  return nullptr;
}

std::string Component::FieldString(std::string_view name, std::string fallback) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return fallback;
  if (auto* s = std::get_if<std::string>(&it->second.value)) return *s;
  return fallback;
}

double Component::FieldNumber(std::string_view name, double fallback) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return fallback;
  if (auto* d = std::get_if<double>(&it->second.value)) return *d;
  // A bool field reads as 1 or 0; a text is not parsed and gives the fallback.
  if (auto* b = std::get_if<bool>(&it->second.value)) return *b ? 1 : 0;
  return fallback;
}

TaskHandle Component::StartTask(Task task) {
  std::shared_ptr<TaskState> state = task.release();
  if (!state || !state->handle) return {};
  // Finished tasks are dropped here; a running one (the caller, when a task
  // restarts itself by name) is not done and stays.
  std::erase_if(tasks_, [](const std::shared_ptr<TaskState>& t) { return t->done; });
  if (destroyed_ || !engine_) return {};  // an ending owner starts nothing
  state->engine = engine_;
  // Lets whoever resumes the task later check that neither the component nor its element has been
  // destroyed.
  state->owner_alive = [this] { return !destroyed_ && !element_->destroyed(); };
  tasks_.push_back(state);
  TaskHandle handle(state);
  // The task is stored before it first runs, so it already counts as owned if its body starts
  // further tasks. Those may reallocate tasks_, but the local state keeps this one alive through
  // the call.
  engine_->ResumeTask(*state);
  return handle;
}

void Component::CancelTask(const TaskHandle& task) {
  std::shared_ptr<TaskState> state = task.state_.lock();
  if (!state || state->done) return;
  // Erasing a running task would destroy the coroutine frame that is still executing this call.
  if (state->running) {
    spdlog::warn("{}: a task asked to cancel itself; it goes on", type_name());
    return;
  }
  // The frame is destroyed with its last owner, at the end of this call.
  std::erase(tasks_, state);
}

size_t Component::live_task_count() const {
  // Finished tasks stay in tasks_ until the next StartTask, so the size alone would count too
  // many.
  return static_cast<size_t>(
      std::count_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->done; }));
}

ComponentRegistry& ComponentRegistry::Global() {
  // Built on first use, so static initialisers can register in whatever order they run.
  static ComponentRegistry registry;
  return registry;
}

void ComponentRegistry::Register(std::string type_name, Factory factory) {
  factories_[std::move(type_name)] = std::move(factory);
}

std::unique_ptr<Component> ComponentRegistry::Create(std::string_view type_name) const {
  auto it = factories_.find(type_name);
  if (it == factories_.end()) return nullptr;
  return it->second();
}

bool ComponentRegistry::Contains(std::string_view type_name) const {
  return factories_.find(type_name) != factories_.end();
}

}  // namespace pd::platform
