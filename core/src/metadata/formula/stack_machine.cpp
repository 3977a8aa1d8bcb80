// The stack machine that runs a parsed formula: each instruction pops its operands off one value
// stack and pushes its result.
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "core/src/metadata/formula/builtins.hpp"
#include "core/src/metadata/formula/evaluator.hpp"
#include "core/src/metadata/formula/number_ops.hpp"
#include "core/src/metadata/formula/tokens.hpp"
#include "core/src/text.hpp"

namespace tessavane::core::formula {

using syntax::assign_texts;
using syntax::fail;

namespace {

// The operator as the formula wrote it: the word form for those written as words.
constexpr std::string_view op_text(OpCode op, bool word) {
    // Words exist for seven operators. An operator without one leaves this switch and gets its
    // symbol from the switch below, so a set word flag still yields usable text.
    if (word) {
        switch (op) {
            case OpCode::Less: return "lt";
            case OpCode::LessEqual: return "le";
            case OpCode::Greater: return "gt";
            case OpCode::GreaterEqual: return "ge";
            case OpCode::And: return "and";
            case OpCode::Or: return "or";
            case OpCode::Not: return "not";
            default: break;
        }
    }
    switch (op) {
        case OpCode::Not: return "!";
        case OpCode::Add: return "+";
        case OpCode::Subtract: return "-";
        case OpCode::Multiply: return "*";
        case OpCode::Divide: return "/";
        case OpCode::Remainder: return "%";
        case OpCode::Power: return "^";
        case OpCode::Equal: return "==";
        case OpCode::NotEqual: return "!=";
        case OpCode::Less: return "<";
        case OpCode::LessEqual: return "<=";
        case OpCode::Greater: return ">";
        case OpCode::GreaterEqual: return ">=";
        case OpCode::And: return "&&";
        case OpCode::Or: return "||";
        default: return "?";
    }
}

// Both operands must still hold the values they came with, since the message describes them;
// callers report the error before writing a result into a.
std::unexpected<Error> operand_error(const Instruction& ins, std::string_view needs, const Value& a, const Value& b) {
    return fail(std::string(op_text(ins.op, ins.word)) + " needs " + std::string(needs) + ", not " + describe(a) +
                " and " + describe(b));
}

// Shows the operation with its operands, as in "integer overflow in 9223372036854775807 + 1".
std::unexpected<Error> overflow(std::int64_t a, OpCode op, std::int64_t b) {
    return fail("integer overflow in " + std::to_string(a) + " " + std::string(op_text(op, false)) + " " +
                std::to_string(b));
}

// Sets v to x, in place where v already holds a T.
template <typename T>
void set_value(Value& v, T x) {
    if (auto* p = std::get_if<T>(&v.data)) {
        *p = x;
    } else {
        // Changing the type destroys what v held, so pointers obtained earlier from if_integer,
        // if_text and the like no longer hold.
        v.data.emplace<T>(x);
    }
}

// Applies an arithmetic operator to a and b, leaving the result in a.
std::expected<void, Error> arithmetic(OpCode op, Value& a, const Value& b) {
    const auto* ia = a.if_integer();
    const auto* ib = b.if_integer();
    // Power is kept out of the integer branch, so 2 ^ 3 is computed on doubles and gives the float
    // 8.0. A mix of integer and float takes that same path.
    if (ia && ib && op != OpCode::Power) {
        std::int64_t result = 0;
        // The outcome goes to a separate variable because ia points into a: the error messages
        // below still need the original left operand.
        switch (numbers::integer_arithmetic(op, *ia, *ib, result)) {
            case numbers::IntegerOutcome::Ok:
                break;
            case numbers::IntegerOutcome::Overflow:
                return overflow(*ia, op, *ib);
            case numbers::IntegerOutcome::DivisionByZero:
                return fail("division by zero in " + std::to_string(*ia) + (op == OpCode::Divide ? " / 0" : " % 0"));
        }
        set_value<std::int64_t>(a, result);
        return {};
    }
    if (op == OpCode::Add) {
        // The left text is extended in place and becomes the result, which saves building a third
        // string. If either side is not a text, control falls through to the number conversion.
        if (auto* sa = std::get_if<std::string>(&a.data)) {
            if (const auto* sb = b.if_text()) {
                sa->append(*sb);
                return {};
            }
        }
    }
    double fa = 0;
    double fb = 0;
    // Reached by floats, mixed numbers, integer powers and every unsuitable pair. The conversion
    // decides which of these count as numbers, and a failure leaves a unchanged for the message.
    if (!a.as_float(fa) || !b.as_float(fb)) {
        return operand_error(Instruction{op}, op == OpCode::Add ? "two numbers or two texts" : "two numbers", a, b);
    }
    set_value<double>(a, numbers::float_arithmetic(op, fa, fb));
    return {};
}

// Applies an ordering operator to a and b, leaving the boolean in a.
std::expected<void, Error> compare(const Instruction& ins, Value& a, const Value& b) {
    // Each branch reduces its comparison to one order number, so a single call to numbers::ordered
    // can answer all four ordering operators.
    int order = 0;
    if (const auto* sa = a.if_text(), *sb = b.if_text(); sa && sb) {
        // Texts compare byte by byte, so "B" sorts before "a". The result of compare may be any
        // negative or positive number and is cut down to -1, 0 or 1.
        const int c = sa->compare(*sb);
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else if (const auto* ia = a.if_integer(), *ib = b.if_integer(); ia && ib) {
        // Two integers are compared as integers, because large neighbours such as 9007199254740992
        // and 9007199254740993 would become equal as doubles.
        order = numbers::order_of(*ia, *ib);
    } else {
        double fa = 0;
        double fb = 0;
        if (!a.as_float(fa) || !b.as_float(fb)) return operand_error(ins, "two numbers or two texts", a, b);
        order = numbers::order_of(fa, fb);
    }
    set_value<bool>(a, numbers::ordered(ins.op, order));
    return {};
}

// The value stack of one evaluation: inline for the short formulas clocks use. Only the slots
// in use hold constructed values. Its capacity is the parser's count of the deepest the program
// grows the stack; every push and pop asserts that count in a debug build, as a wrong count
// would write past the slots.
class Stack {
public:
    explicit Stack(std::size_t capacity) : capacity_(capacity) {
        // Up to 8 values fit in the object itself; a program that needs 9 gets its slots from one
        // heap allocation. Either way base_ points at the slots and the other methods need not
        // know which.
        if (capacity > inline_capacity) {
            heap_ = std::make_unique<Slot[]>(capacity);
            base_ = heap_.get();
        } else {
            base_ = inline_;
        }
    }
    // base_ may point into this very object, so a copied pointer would refer to the slots of
    // another stack.
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    // Destroys what is still on the stack. An evaluation that stops with an error relies on this,
    // as it returns with its operands in place.
    ~Stack() {
        while (size_ > 0) slot(--size_)->~Value();
    }
    void push(Value&& v) {
        assert(size_ < capacity_);
        new (base_[size_++].bytes) Value(std::move(v));
    }
    void push_copy(const Value& v) {
        assert(size_ < capacity_);
        new (base_[size_++].bytes) Value(v);
    }
    // Constructs the new top in place (a moved temporary trips g++ 12's maybe-uninitialized).
    void push_empty() {
        assert(size_ < capacity_);
        new (base_[size_++].bytes) Value(Empty{});
    }
    void push_integer(std::int64_t v) {
        assert(size_ < capacity_);
        new (base_[size_++].bytes) Value(v);
    }
    Value pop() {
        assert(size_ > 0);
        // The slot leaves the stack first, then its value is moved out and the moved-from object
        // destroyed; a moved-from Value still needs its destructor run.
        Value* v = slot(--size_);
        Value out(std::move(*v));
        v->~Value();
        return out;
    }
    // Drops the top value.
    void drop() {
        assert(size_ > 0);
        slot(--size_)->~Value();
    }
    Value& top() {
        assert(size_ >= 1);
        return *slot(size_ - 1);
    }
    // The left operand of a binary operator: it was pushed first, so it lies under the right one.
    Value& below_top() {
        assert(size_ >= 2);
        return *slot(size_ - 2);
    }
    Value* at(std::size_t i) {
        assert(i < size_);
        return slot(i);
    }
    std::size_t size() const { return size_; }
    // Drops the top `n` values.
    void drop(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) drop();
    }

private:
    static constexpr std::size_t inline_capacity = 8;
    struct Slot {
        // Raw bytes with the alignment of Value, so that a slot can exist without a constructed
        // value in it.
        alignas(Value) unsigned char bytes[sizeof(Value)];
    };
    // The values are made by placement new inside byte arrays; std::launder gives a valid pointer
    // to the object living there. The slot must be in use.
    Value* slot(std::size_t i) { return std::launder(reinterpret_cast<Value*>(base_[i].bytes)); }

    Slot inline_[inline_capacity];
    std::unique_ptr<Slot[]> heap_;
    Slot* base_ = nullptr;
    [[maybe_unused]] std::size_t capacity_ = 0;  // read by the assertions only
    std::size_t size_ = 0;
};

}  // namespace

// Runs the instructions in order, with no jumps. The first error ends the run, and the stack's
// destructor cleans up. On success exactly one value remains and is the result.
std::expected<Value, Error> Program::evaluate(const Environment& environment) const {
    Stack stack(max_stack_);
    for (const Instruction& ins : code_) {
        switch (ins.op) {
            case OpCode::Constant:
                // Copied rather than moved, because the constants belong to the program and must
                // survive for its next evaluation.
                stack.push_copy(constants_[ins.index]);
                break;
            case OpCode::Empty:
                stack.push_empty();
                break;
            case OpCode::Variable: {
                const Binding& binding = environment.bindings[ins.index];
                // Time fields come first: an index within environment.time selects the number
                // there, even if the binding also has a value. An index past its end means an
                // ordinary variable, which must be bound.
                if (binding.time_field < environment.time.size()) {
                    stack.push_integer(environment.time[binding.time_field]);
                } else if (binding.bound) {
                    stack.push_copy(binding.value);
                } else {
                    // The error carries the bare name and its own kind, so a caller can tell an
                    // unbound variable from other failures.
                    return std::unexpected(Error{Error::Kind::UnknownVariable, names_[ins.index]});
                }
                break;
            }
            // Pushes no value, so a program made of this alone ends with an empty stack and fails
            // the size check after the loop.
            case OpCode::Nothing:
                break;
            case OpCode::Negate: {
                Value& v = stack.top();
                if (const auto* i = v.if_integer()) {
                    // The smallest 64-bit integer, -9223372036854775808, has no positive
                    // counterpart, and negating it would be undefined behaviour.
                    if (*i == std::numeric_limits<std::int64_t>::min()) {
                        return fail("integer overflow in -(" + std::to_string(*i) + ")");
                    }
                    set_value<std::int64_t>(v, -*i);
                } else if (const auto* f = v.if_float()) {
                    set_value<double>(v, -*f);
                } else {
                    return fail("- needs a number, not " + describe(v));
                }
                break;
            }
            case OpCode::Not: {
                Value& v = stack.top();
                const auto* b = v.if_boolean();
                if (!b) return fail(std::string(op_text(ins.op, ins.word)) + " needs true or false, not " + describe(v));
                set_value<bool>(v, !*b);
                break;
            }
            case OpCode::Add: case OpCode::Subtract: case OpCode::Multiply: case OpCode::Divide:
            case OpCode::Remainder: case OpCode::Power: {
                // The result replaces the left operand, then the right one is dropped. For 8 - 3
                // the stack goes from 8, 3 to 5, 3 and then to 5.
                auto result = arithmetic(ins.op, stack.below_top(), stack.top());
                if (!result) return std::unexpected(std::move(result.error()));
                stack.drop();
                break;
            }
            case OpCode::Equal: case OpCode::NotEqual: {
                // Compared before the drop, which destroys the right operand. Unlike the ordering
                // operators, equality has no error path for operands of different types.
                const bool equal = values_equal(stack.below_top(), stack.top());
                stack.drop();
                set_value<bool>(stack.top(), ins.op == OpCode::Equal ? equal : !equal);
                break;
            }
            case OpCode::Less: case OpCode::LessEqual: case OpCode::Greater: case OpCode::GreaterEqual: {
                auto result = compare(ins, stack.below_top(), stack.top());
                if (!result) return std::unexpected(std::move(result.error()));
                stack.drop();
                break;
            }
            // Both sides have already been evaluated here, so there is no short circuit: an error
            // in the right side ends the formula even when the left side is false.
            case OpCode::And: case OpCode::Or: {
                Value& a = stack.below_top();
                const Value& b = stack.top();
                const auto* ba = a.if_boolean();
                const auto* bb = b.if_boolean();
                if (!ba || !bb) return operand_error(ins, "true or false on both sides", a, b);
                // Worked out before the drop, because bb points into the value that the drop
                // destroys.
                const bool result = ins.op == OpCode::And ? (*ba && *bb) : (*ba || *bb);
                stack.drop();
                set_value<bool>(stack.top(), result);
                break;
            }
            case OpCode::Tuple: {
                Tuple tuple;
                // ins.index is the number of items. With 5 values on the stack and 3 items, first
                // is 2 and slots 2, 3 and 4 are taken in the order they were pushed. With 0 items
                // an empty tuple is pushed.
                const std::size_t first = stack.size() - ins.index;
                tuple.items.reserve(ins.index);
                for (std::size_t i = first; i < stack.size(); ++i) {
                    Value* item = stack.at(i);
                    // The depth is read before the item is moved away on the next line. A tuple is
                    // one deeper than its deepest item.
                    tuple.depth = std::max(tuple.depth, item->tuple_depth() + 1);
                    tuple.items.push_back(std::move(*item));
                }
                if (tuple.depth > max_tuple_depth) {
                    return fail("tuples nest more than " + std::to_string(max_tuple_depth) + " deep");
                }
                // The moved-from items are still constructed objects, so they are dropped like
                // others before the tuple takes their place.
                stack.drop(ins.index);
                stack.push(Value(std::move(tuple)));
                break;
            }
            case OpCode::Sequence: {
                // Keeps the later value and discards the earlier one, so "1; 2" gives 2.
                Value b = stack.pop();
                stack.top() = std::move(b);
                break;
            }
            case OpCode::Call: {
                // A call replaces its argument with the result, so the stack height stays the
                // same. The reference stays valid because nothing is pushed or popped in this
                // case.
                Value& argument = stack.top();
                const std::string& name = functions_[ins.index];
                // A function supplied by the environment goes before a builtin of the same index.
                // The list may be shorter than the program's function list or hold empty entries;
                // both lead on to the builtin.
                if (ins.index < environment.functions.size() && environment.functions[ins.index]) {
                    CallResult result = environment.functions[ins.index](argument);
                    if (result.status == CallResult::Status::Value) {
                        argument = std::move(result.value);
                        break;
                    }
                    // Any status other than Value or Error falls through, which lets the
                    // environment's function decline and leave the call to the builtin.
                    if (result.status == CallResult::Status::Error) return fail("Error: " + result.message);
                }
                // A negative builtin number means that no builtin goes by this name.
                if (ins.builtin < 0) return fail("unknown function " + shorten_for_message(name));
                auto value = call_builtin(ins.builtin, argument);
                if (!value) return fail(std::move(value.error()));
                argument = std::move(*value);
                break;
            }
            // An assignment is refused when it is reached, so an error in an earlier instruction
            // is reported instead of this one.
            case OpCode::Assign:
                return fail(shorten_for_message(names_[ins.index]) + " cannot be assigned with " +
                            std::string(assign_texts[ins.assign_op]) + ": formulas only read their variables");
        }
    }
    // Catches programs that leave nothing, such as an empty one, as well as those that leave
    // several values.
    if (stack.size() != 1) return fail("the formula gives no single value");
    return stack.pop();
}

}  // namespace tessavane::core::formula
