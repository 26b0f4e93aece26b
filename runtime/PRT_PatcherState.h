/*
 * Defines the containers that carry a patch's values from one object to another by name. Patch
 * code talks to PatcherStateInterface; PatcherState implements it with a hash table of ValueHolder
 * variants, and PatcherStateDummy implements it with no table at all. The type passed to add fixes
 * the kind of the entry, and the getter used later must ask for that same kind. Objects with a
 * single owner are moved in, and signals and external objects are also moved out again by their
 * getters, so each can be collected once.
 */
#pragma once

// Preset and state trees of the patch: named values, nested states and indexed lists of states.

#include "PRT_Buffers.h"
#include "PRT_List.h"
#include "PRT_String.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <variant>

namespace PRT {

// A declaration is enough because holders keep only a plain pointer to the target and never delete
// it.
class PatcherEventTarget;
// ValueHolder refers to PatcherState and PatcherState contains ValueHolders; the shared pointer to
// a type declared here breaks that cycle.
class PatcherState;

// Base of objects that runtime modules attach to a state.
class ExternalBase {
public:
    // Virtual because HolderPtr<ExternalBase> deletes derived objects through this base.
    virtual ~ExternalBase() = default;
};

// Being move-only, such a pointer cannot be copied into a state, which is why add takes it by
// non-const reference and moves from it.
template <typename T>
using HolderPtr = std::unique_ptr<T>;

// A block of bytes with a description of its contents; the data comes from malloc and is owned.
struct SerializedBuffer {
    SerializedBuffer() = default;
    // A copied pointer would be freed by both destructors; copyPreset duplicates the bytes
    // explicitly instead.
    SerializedBuffer(const SerializedBuffer&) = delete;
    SerializedBuffer& operator=(const SerializedBuffer&) = delete;
    SerializedBuffer(SerializedBuffer&& other) noexcept : type(other.type), size(other.size), data(other.data)
    {
        // Emptying the source leaves one owner, so its destructor frees null, which does nothing.
        other.size = 0;
        other.data = nullptr;
    }
    SerializedBuffer& operator=(SerializedBuffer&& other) noexcept
    {
        // Without this test a self-assignment would free the very data it is about to take over.
        if (this != &other) {
            std::free(data);
            type = other.type;
            size = other.size;
            data = other.data;
            other.size = 0;
            other.data = nullptr;
        }
        return *this;
    }
    ~SerializedBuffer() { std::free(data); }

    DataType type;
    std::uint64_t size = 0;
    char* data = nullptr;
};

// The error of a value read with the wrong kind (or from a missing name).
class BadValueAccess : public std::bad_variant_access {
public:
    // Gives a fixed text, since the one of std::bad_variant_access is left to the library.
    // Handlers for that base class catch this error too.
    const char* what() const noexcept override { return "bad_variant_access"; }
};

// The error of a const lookup of a missing name or index.
class KeyNotFound : public std::out_of_range {
public:
    // Derives from std::out_of_range, so handlers written for a failed unordered_map::at catch it
    // as well.
    KeyNotFound() : std::out_of_range("unordered_map::at: key not found") {}
};

// A signal buffer stored in a state: owns its memory and frees it with free().
struct SignalHolder {
    SignalHolder() = default;
    // Takes ownership without copying, so the pointer must come from malloc, calloc or realloc, or
    // be null.
    explicit SignalHolder(double* p) : signal(p) {}
    SignalHolder(const SignalHolder&) = delete;
    SignalHolder& operator=(const SignalHolder&) = delete;
    // The source must let go of the buffer, because a holder passes through a temporary on its way
    // into the table and that temporary is destroyed.
    SignalHolder(SignalHolder&& other) noexcept : signal(other.signal) { other.signal = nullptr; }
    SignalHolder& operator=(SignalHolder&& other) noexcept
    {
        // Guards against freeing the buffer that is about to be kept.
        if (this != &other) {
            std::free(signal);
            signal = other.signal;
            other.signal = nullptr;
        }
        return *this;
    }
    ~SignalHolder() { std::free(signal); }
    double* signal = nullptr;
};

// Declared early so that the list type can name it; the list stores shared pointers, which accept
// an incomplete type.
class ValueHolder;
using SubStateList = std::unordered_map<std::uint64_t, std::shared_ptr<ValueHolder>>;

// Tagged union of the values a state holds. The index of each kind is fixed.
class ValueHolder {
public:
    // Each value from 0 to 16 equals the position of its type in Storage, because getType casts
    // the variant index straight to this enum. LIST is 10, for example, since listbase is the
    // tenth type after std::monostate at 0. A new kind must be added at the same place in both,
    // and moving one would make copyPreset read entries as the wrong type.
    enum Type : int {
        // The kind of a default-constructed holder, as entered by a lookup of a missing name.
        NONE = 0,
        FLOAT = 1,
        DOUBLE = 2,
        INT = 3,
        UINT32 = 4,
        BOOLEAN = 5,
        EXTERNAL = 6,
        SUBSTATE = 7,
        EVENTTARGET = 8,
        SUBSTATEMAP = 9,
        LIST = 10,
        DATAREF = 11,
        MULTIREF = 12,
        SIGNAL = 13,
        STRING = 14,
        UINT64 = 15,
        BUFFER = 16,
        // A holder left without a kind after a failed replacement.
        VALUELESS = -1,
    };

    using Storage = std::variant<std::monostate, float, double, std::int64_t, std::uint32_t, bool,
                                 HolderPtr<ExternalBase>, std::shared_ptr<PatcherState>, PatcherEventTarget*,
                                 std::shared_ptr<SubStateList>, listbase<double, 0>, DataRef, MultiDataRef,
                                 SignalHolder, String, std::uint64_t, SerializedBuffer>;

    ValueHolder() = default;
    // Naming the type selects the alternative exactly, so no implicit conversion can turn one
    // number kind into another.
    template <typename V, typename... A>
    explicit ValueHolder(std::in_place_type_t<V> kind, A&&... args) : m_value(kind, std::forward<A>(args)...)
    {
    }
    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    // A moved-from holder keeps its kind with an emptied or unchanged value; it does not go back
    // to NONE.
    ValueHolder(ValueHolder&&) = default;
    ValueHolder& operator=(ValueHolder&&) = default;

    Type getType() const
    {
        // A valueless variant reports variant_npos as its index, which is no enum position, so it
        // is mapped by hand.
        return m_value.valueless_by_exception() ? VALUELESS : static_cast<Type>(m_value.index());
    }

    // Typed access; the wrong kind raises BadValueAccess.
    template <typename V>
    V& get()
    {
        // get_if compares types and converts nothing: a holder of kind FLOAT answers get<double>()
        // with the exception.
        if (V* p = std::get_if<V>(&m_value))
            return *p;
        throw BadValueAccess();
    }
    template <typename V>
    const V& get() const
    {
        if (const V* p = std::get_if<V>(&m_value))
            return *p;
        throw BadValueAccess();
    }

    // Element index of an indexed sub-state list (see PatcherState::getSubStateAt const).
    PatcherState& operator[](std::uint64_t index) const;

    // Replaces whatever the holder held by a new empty sub-state.
    PatcherState& allocateSubState();

    // The old value is destroyed before the new one is built, so references into it end here. If
    // the constructor throws, the holder can be left VALUELESS.
    template <typename V, typename... A>
    V& emplace(A&&... args)
    {
        return m_value.template emplace<V>(std::forward<A>(args)...);
    }

    // Gives direct access for std::get_if, which lets the sub-state lookups test the kind without
    // an exception.
    Storage& storage() { return m_value; }
    const Storage& storage() const { return m_value; }

private:
    Storage m_value;
};

// The interface through which patch code reads and writes a state.
class PatcherStateInterface {
public:
    // Lets a state be destroyed through a pointer to this interface.
    virtual ~PatcherStateInterface() = default;

    // Implementations narrow the return type to their own class, so code holding a PatcherState
    // gets a PatcherState back without a cast.
    virtual PatcherStateInterface& getSubState(const char* name) = 0;
    virtual PatcherStateInterface& getSubStateAt(const char* name, std::uint64_t index) = 0;
    virtual const PatcherStateInterface& getSubState(const char* name) const = 0;
    virtual const PatcherStateInterface& getSubStateAt(const char* name, std::uint64_t index) const = 0;
    virtual bool isEmpty() const = 0;

    // The argument's static type picks the overload and thereby the stored kind. A plain int such
    // as 0 matches several of them equally well and does not compile, so literals need a cast or a
    // typed variable.
    virtual void add(const char* name, float value) = 0;
    virtual void add(const char* name, double value) = 0;
    virtual void add(const char* name, std::int64_t value) = 0;
    virtual void add(const char* name, std::uint32_t value) = 0;
    virtual void add(const char* name, std::uint64_t value) = 0;
    virtual void add(const char* name, bool value) = 0;
    // Taken by non-const reference because an implementation may move the object out of the
    // caller's variable.
    virtual void add(const char* name, HolderPtr<ExternalBase>& value) = 0;
    virtual void add(const char* name, PatcherEventTarget* value) = 0;
    virtual void add(const char* name, const listbase<double, 0>& value) = 0;
    virtual void add(const char* name, DataRef& value) = 0;
    virtual void add(const char* name, MultiDataRef& value) = 0;
    // Ownership of the samples passes to the state with this call, so the caller must drop its
    // pointer.
    virtual void add(const char* name, double* signal) = 0;
    // Without this overload a string literal would convert to bool and be stored as true.
    virtual void add(const char* name, const char* text) = 0;
    virtual void add(const char* name, SerializedBuffer& value) = 0;

    // The getters are not const because a lookup may enter the name and some of them hand
    // ownership out.
    virtual float getFloat(const char* name) = 0;
    virtual double getDouble(const char* name) = 0;
    virtual std::int64_t getInt(const char* name) = 0;
    virtual std::uint32_t getUInt32(const char* name) = 0;
    virtual std::uint64_t getUInt64(const char* name) = 0;
    virtual bool getBool(const char* name) = 0;
    virtual HolderPtr<ExternalBase> getExternalPtr(const char* name) = 0;
    virtual PatcherEventTarget* getEventTarget(const char* name) = 0;
    // Returned by value, unlike the data references and buffers below, which are returned by
    // reference so that the caller can change them or move them out.
    virtual listbase<double, 0> getList(const char* name) = 0;
    virtual DataRef& getDataRef(const char* name) = 0;
    virtual MultiDataRef& getMultiDataRef(const char* name) = 0;
    virtual double* getSignal(const char* name) = 0;
    virtual const char* getString(const char* name) = 0;
    virtual SerializedBuffer& getBuffer(const char* name) = 0;

    // Lets a caller test for an optional name first instead of catching the exception of a failed
    // read.
    virtual bool containsValue(const char* name) const = 0;
};

// The real state tree: a table from name to value. A name added twice keeps its first value.
class PatcherState : public PatcherStateInterface {
public:
    using Table = std::unordered_map<String, ValueHolder, StringHasher, StringEqual>;

    PatcherState() = default;
    // Signals, external objects and buffers have a single owner, so a tree cannot simply be
    // duplicated; copyPreset copies the kinds that can be.
    PatcherState(const PatcherState&) = delete;
    PatcherState& operator=(const PatcherState&) = delete;
    ~PatcherState() override = default;

    PatcherState& getSubState(const char* name) override;
    PatcherState& getSubStateAt(const char* name, std::uint64_t index) override;
    const PatcherState& getSubState(const char* name) const override;
    const PatcherState& getSubStateAt(const char* name, std::uint64_t index) const override;
    bool isEmpty() const override { return m_map.empty(); }

    void add(const char* name, float value) override
    {
        insert(name, ValueHolder(std::in_place_type<float>, value));
    }
    void add(const char* name, double value) override
    {
        insert(name, ValueHolder(std::in_place_type<double>, value));
    }
    void add(const char* name, std::int64_t value) override
    {
        insert(name, ValueHolder(std::in_place_type<std::int64_t>, value));
    }
    void add(const char* name, std::uint32_t value) override
    {
        insert(name, ValueHolder(std::in_place_type<std::uint32_t>, value));
    }
    void add(const char* name, std::uint64_t value) override
    {
        insert(name, ValueHolder(std::in_place_type<std::uint64_t>, value));
    }
    void add(const char* name, bool value) override
    {
        insert(name, ValueHolder(std::in_place_type<bool>, value));
    }
    void add(const char* name, HolderPtr<ExternalBase>& value) override;
    void add(const char* name, PatcherEventTarget* value) override
    {
        insert(name, ValueHolder(std::in_place_type<PatcherEventTarget*>, value));
    }
    void add(const char* name, const listbase<double, 0>& value) override;
    void add(const char* name, DataRef& value) override;
    void add(const char* name, MultiDataRef& value) override;
    void add(const char* name, double* signal) override;
    void add(const char* name, const char* text) override;
    void add(const char* name, SerializedBuffer& value) override;

    // Reading a missing name throws BadValueAccess, as a wrong kind does, because the lookup
    // yields an empty holder first.
    float getFloat(const char* name) override { return holder(name).get<float>(); }
    double getDouble(const char* name) override { return holder(name).get<double>(); }
    std::int64_t getInt(const char* name) override { return holder(name).get<std::int64_t>(); }
    std::uint32_t getUInt32(const char* name) override { return holder(name).get<std::uint32_t>(); }
    std::uint64_t getUInt64(const char* name) override { return holder(name).get<std::uint64_t>(); }
    bool getBool(const char* name) override { return holder(name).get<bool>(); }
    HolderPtr<ExternalBase> getExternalPtr(const char* name) override;
    PatcherEventTarget* getEventTarget(const char* name) override
    {
        return holder(name).get<PatcherEventTarget*>();
    }
    listbase<double, 0> getList(const char* name) override { return holder(name).get<listbase<double, 0>>(); }
    // The reference points into the table entry and survives later additions, since unordered_map
    // does not move its elements when it grows.
    DataRef& getDataRef(const char* name) override { return holder(name).get<DataRef>(); }
    MultiDataRef& getMultiDataRef(const char* name) override { return holder(name).get<MultiDataRef>(); }
    double* getSignal(const char* name) override;
    const char* getString(const char* name) override { return holder(name).get<String>().c_str(); }
    SerializedBuffer& getBuffer(const char* name) override { return holder(name).get<SerializedBuffer>(); }

    bool containsValue(const char* name) const override;

    // Lets a receiver recognise a DummyPreset, which otherwise stores and answers like a normal
    // state.
    virtual bool isDummy() const { return false; }

    // Walk of the entries, each with its kind.
    const Table& values() const { return m_map; }
    // The order is that of the hash table, so callers must not rely on the order in which names
    // were added.
    Table::const_iterator begin() const { return m_map.begin(); }
    Table::const_iterator end() const { return m_map.end(); }
    std::size_t size() const { return m_map.size(); }

private:
    // Finds name, entering it with an empty holder when missing.
    ValueHolder& holder(const char* name);
    // Every add overload ends here, which is what makes the rule for duplicate names hold for all
    // kinds.
    void insert(const char* name, ValueHolder&& value);

    Table m_map;
};

// Stands for a capture that the engine refused.
class DummyPreset : public PatcherState {
public:
    // Overrides nothing but this answer, so values added to it are still kept.
    bool isDummy() const override { return true; }
};

// A state that stores nothing; every read answers zero, empty or "".
class PatcherStateDummy : public PatcherStateInterface {
public:
    // Returning itself lets code descend to any depth without allocating or meeting a missing
    // entry.
    PatcherStateDummy& getSubState(const char*) override { return *this; }
    PatcherStateDummy& getSubStateAt(const char*, std::uint64_t) override { return *this; }
    const PatcherStateDummy& getSubState(const char*) const override { return *this; }
    const PatcherStateDummy& getSubStateAt(const char*, std::uint64_t) const override { return *this; }
    bool isEmpty() const override { return true; }

    void add(const char*, float) override {}
    void add(const char*, double) override {}
    void add(const char*, std::int64_t) override {}
    void add(const char*, std::uint32_t) override {}
    void add(const char*, std::uint64_t) override {}
    void add(const char*, bool) override {}
    // Unlike PatcherState, this leaves the caller's object where it is, since nothing is moved
    // from the reference.
    void add(const char*, HolderPtr<ExternalBase>&) override {}
    void add(const char*, PatcherEventTarget*) override {}
    void add(const char*, const listbase<double, 0>&) override {}
    void add(const char*, DataRef&) override {}
    void add(const char*, MultiDataRef&) override {}
    // Adding a signal hands its memory over on every state; here it is released at once.
    void add(const char*, double* signal) override { std::free(signal); }
    void add(const char*, const char*) override {}
    void add(const char*, SerializedBuffer&) override {}

    float getFloat(const char*) override { return 0; }
    double getDouble(const char*) override { return 0; }
    std::int64_t getInt(const char*) override { return 0; }
    std::uint32_t getUInt32(const char*) override { return 0; }
    std::uint64_t getUInt64(const char*) override { return 0; }
    bool getBool(const char*) override { return false; }
    HolderPtr<ExternalBase> getExternalPtr(const char*) override { return {}; }
    PatcherEventTarget* getEventTarget(const char*) override { return nullptr; }
    listbase<double, 0> getList(const char*) override { return m_list; }
    // The same member answers for every name, so a change made through the reference shows up in
    // later reads.
    DataRef& getDataRef(const char*) override { return m_dataRef; }
    MultiDataRef& getMultiDataRef(const char*) override { return m_multiDataRef; }
    // Null suits resizeSignal, which then allocates a new zeroed buffer.
    double* getSignal(const char*) override { return nullptr; }
    const char* getString(const char*) override { return ""; }
    SerializedBuffer& getBuffer(const char*) override { return m_buffer; }

    // False for every name even though the getters never throw, so code that tests first takes its
    // path for absent values.
    bool containsValue(const char*) const override { return false; }

private:
    listbase<double, 0> m_list;
    // Kept as members because the getters return references, which need an object that outlives
    // the call.
    DataRef m_dataRef;
    MultiDataRef m_multiDataRef;
    SerializedBuffer m_buffer;
};

// Copies every name of source into destination: numbers, lists, buffers and nested states.
// Texts, booleans, signed integers and objects that cannot be shared are left out.
void copyPreset(const PatcherState& source, PatcherState& destination);

} // namespace PRT
