// The precedence parser of the formula language: operator precedence with explicit stacks, so
// that no input makes it recurse. It turns the tokens into the flat program the stack machine
// runs, and records the deepest the value stack can grow.
#include <unordered_map>

#include "core/src/metadata/formula/builtins.hpp"
#include "core/src/metadata/formula/evaluator.hpp"
#include "core/src/metadata/formula/tokens.hpp"

namespace tessavane::core::formula {

using namespace syntax;

namespace {

// Binding strength, tightest first in the language's table.
enum Precedence : int {
    // A larger number binds tighter. This is the lowest an operator can have, so
    // reduce_while(PrecSequence) applies everything back to the nearest open parenthesis.
    PrecSequence = 1,
    PrecComma = 2,
    PrecAssign = 3,
    PrecOr = 4,
    PrecAnd = 5,
    PrecCompare = 6,
    PrecAdd = 7,
    PrecMultiply = 8,
    // Looser than the power and tighter than the product: -2 ^ 2 negates the power, while -a * b
    // negates a first.
    PrecUnary = 9,
    PrecPower = 10,
    PrecCall = 11,
};

struct BinaryInfo {
    OpCode code;
    int precedence;
};

// The default stands for the assignment operators, which share one opcode and are told apart later
// by assign_op. Op::Bang would fall into it too, so run rejects that one before calling.
BinaryInfo binary_info(Op op) {
    switch (op) {
        case Op::Plus: return {OpCode::Add, PrecAdd};
        case Op::Minus: return {OpCode::Subtract, PrecAdd};
        case Op::Star: return {OpCode::Multiply, PrecMultiply};
        case Op::Slash: return {OpCode::Divide, PrecMultiply};
        case Op::Percent: return {OpCode::Remainder, PrecMultiply};
        case Op::Caret: return {OpCode::Power, PrecPower};
        case Op::EqualEqual: return {OpCode::Equal, PrecCompare};
        case Op::NotEqual: return {OpCode::NotEqual, PrecCompare};
        case Op::Less: return {OpCode::Less, PrecCompare};
        case Op::LessEqual: return {OpCode::LessEqual, PrecCompare};
        case Op::Greater: return {OpCode::Greater, PrecCompare};
        case Op::GreaterEqual: return {OpCode::GreaterEqual, PrecCompare};
        case Op::AndAnd: return {OpCode::And, PrecAnd};
        case Op::OrOr: return {OpCode::Or, PrecOr};
        default: return {OpCode::Assign, PrecAssign};
    }
}

}  // namespace

// Writes the program in postfix order: values are emitted as they are read, operators wait in
// operators_ until a looser one, a closing parenthesis or the end applies them. So 1 + 2 * 3
// becomes 1, 2, 3, Multiply, Add. operands_ holds one entry for each value the emitted code would
// have on the stack at that point.
class Parser {
public:
    explicit Parser(Program& program) : program_(program) {}

    // The tokens must end with Tok::End: a list of one token counts as empty, and the look-ahead
    // at tokens[i + 1] stays in range because a name or an open parenthesis is then never last.
    std::expected<void, Error> run(const std::vector<Token>& tokens) {
        if (tokens.size() == 1) {  // nothing but white space and comments
            emit({OpCode::Empty});
            push_operand(false, 0);
            return {};
        }
        // The walk has two states, value due and operator due. They give the same token different
        // meanings: a minus is a negation in the first and a subtraction in the second.
        bool expect_operand = true;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            if (expect_operand) {
                switch (token.kind) {
                    case Tok::Literal:
                        emit({OpCode::Constant, 0, -1, add_constant(token.value)});
                        push_operand(false, 0);
                        expect_operand = false;
                        break;
                    case Tok::Name: {
                        if (starts_operand(tokens[i + 1])) {
                            // A call: the name applies to the operand that follows.
                            const std::uint32_t index = function_index(token.text);
                            // The call waits like a prefix operator and a value is still due, so
                            // its instruction lands after the argument's code. The built-in is
                            // looked up now and travels with the entry, which spares the evaluator
                            // a search by name.
                            operators_.push_back({Entry::Prefix, OpCode::Call, PrecCall, index, 0,
                                                  find_builtin(token.text), token.text});
                        } else {
                            const std::uint32_t index = name_index(token.text);
                            emit({OpCode::Variable, 0, -1, index});
                            push_operand(true, index);
                            expect_operand = false;
                        }
                        break;
                    }
                    case Tok::Operator:
                        // Prefix operators are stacked without reducing first. In 2 ^ -3 the power
                        // still lacks its right operand when the minus arrives, so applying it
                        // here would take a value that does not exist.
                        if (token.op == Op::Minus) {
                            operators_.push_back({Entry::Prefix, OpCode::Negate, PrecUnary, 0, 0, -1, token.text});
                        } else if (token.op == Op::Bang) {
                            operators_.push_back({Entry::Prefix, OpCode::Not, PrecUnary, 0, 0, -1, token.text});
                        } else {
                            return fail("a value is missing before " + token_text(token));
                        }
                        break;
                    case Tok::Open:
                        // An empty pair is a value by itself. Its closing parenthesis is skipped
                        // here, since no Open entry was stacked for it and the Close case would
                        // match it with an outer one or fail.
                        if (tokens[i + 1].kind == Tok::Close) {
                            emit({OpCode::Empty});
                            push_operand(false, 0);
                            expect_operand = false;
                            ++i;
                        } else {
                            operators_.push_back({Entry::Open, OpCode::Nothing, 0, 0, 0, -1, token.text});
                        }
                        break;
                    case Tok::End:
                        return fail("a value is missing at the end");
                    default:
                        return fail("a value is missing before " + token_text(token));
                }
                continue;
            }
            switch (token.kind) {
                case Tok::Operator: {
                    if (token.op == Op::Bang) return fail(token_text(token) + " stands before a value, not between two");
                    const BinaryInfo info = binary_info(token.op);
                    // Operators of equal precedence are applied before the new one is stacked, so
                    // they group from the left: 8 - 3 - 2 gives 3, and 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2,
                    // which is 64.
                    if (auto r = reduce_while(info.precedence); !r) return r;
                    Entry entry{is_assignment(token.op) ? Entry::Assign : Entry::Binary, info.code,
                                info.precedence, 0, 0, -1, token.text};
                    if (is_assignment(token.op)) {
                        // The distance from Op::Assign in the enumeration, 0 for the plain
                        // assignment. Reordering Op changes the numbers stored in the program.
                        entry.assign_op = static_cast<std::uint8_t>(static_cast<int>(token.op) - static_cast<int>(Op::Assign));
                    }
                    operators_.push_back(entry);
                    expect_operand = true;
                    break;
                }
                case Tok::Comma:
                    // One above the comma's own precedence, so a waiting Comma entry stays on the
                    // stack to be counted up. In 1, 2, 3 the second comma raises its count to 2
                    // and a single tuple of three results, not a nested one.
                    if (auto r = reduce_while(PrecComma + 1); !r) return r;
                    if (!operators_.empty() && operators_.back().kind == Entry::Comma) {
                        ++operators_.back().count;
                    } else {
                        operators_.push_back({Entry::Comma, OpCode::Tuple, PrecComma, 1, 0, -1, token.text});
                    }
                    expect_operand = true;
                    break;
                case Tok::Semicolon:
                    // An earlier sequence is applied here as well, so a; b; c needs only two stack
                    // slots at a time, however long the chain. A value is due afterwards, so a
                    // formula cannot end with a semicolon.
                    if (auto r = reduce_while(PrecSequence); !r) return r;
                    operators_.push_back({Entry::Binary, OpCode::Sequence, PrecSequence, 0, 0, -1, token.text});
                    expect_operand = true;
                    break;
                case Tok::Close: {
                    if (auto r = reduce_while(PrecSequence); !r) return r;
                    if (operators_.empty() || operators_.back().kind != Entry::Open) {
                        return fail(") has no matching (");
                    }
                    operators_.pop_back();
                    // A name in parentheses is no longer assignable: (a) = 1 fails in reduce.
                    operands_.back().plain_name = false;
                    break;
                }
                case Tok::End: {
                    if (auto r = reduce_while(PrecSequence); !r) return r;
                    // The reduction stops only at an Open entry or an empty stack, so whatever
                    // remains is an unclosed parenthesis.
                    if (!operators_.empty()) return fail("( is not closed with )");
                    break;
                }
                default:
                    return fail("an operator is missing before " + token_text(token));
            }
        }
        return {};
    }

private:
    struct Entry {
        enum Kind { Open, Prefix, Binary, Comma, Assign } kind;
        OpCode code;
        int precedence;
        std::uint32_t count;  // Comma: the number of commas; Call: the function index
        std::uint8_t assign_op;
        std::int32_t builtin;
        std::string_view text;
    };
    // One value of the emitted code. The start and name fields are read only while plain_name
    // holds, that is, while the operand is a bare variable; then start is the index of its
    // Variable instruction. Applying an operator or closing a parenthesis clears the flag.
    struct Operand {
        std::size_t start;
        bool plain_name;
        std::uint32_t name;
    };

    // An operator instruction, marked when the formula wrote the operator as a word.
    static Instruction operator_instruction(const Entry& entry) {
        Instruction instruction{entry.code};
        instruction.word = !entry.text.empty() && entry.text[0] >= 'a' && entry.text[0] <= 'z';
        return instruction;
    }

    // Keeps depth_ equal to the number of values on the stack after the instruction, and
    // max_stack_ at its peak: 1 + 2 * 3 goes through 1, 2, 3, 2, 1, so the peak is 3.
    // build_scalar_code compares that peak with its fixed array, so a new opcode needs its right
    // effect here.
    void emit(Instruction instruction) {
        switch (instruction.op) {
            case OpCode::Constant: case OpCode::Empty: case OpCode::Variable:
                ++depth_;
                break;
            case OpCode::Negate: case OpCode::Not: case OpCode::Call: case OpCode::Assign:
            case OpCode::Nothing:
                break;
            case OpCode::Tuple:
                // A tuple replaces its items by one value, so three items lower the depth by 2.
                depth_ -= instruction.index - 1;
                break;
            default:
                --depth_;
        }
        if (depth_ > program_.max_stack_) program_.max_stack_ = depth_;
        program_.code_.push_back(instruction);
    }

    // Call it right after emitting the operand's instruction, because start is taken from the last
    // one in the code.
    void push_operand(bool plain_name, std::uint32_t name) {
        operands_.push_back({program_.code_.size() - 1, plain_name, name});
    }

    // Both lists grow together, so one index serves both. The scalar entry is empty for a constant
    // that is neither number nor boolean, and build_scalar_code gives up on such a program.
    std::uint32_t add_constant(const Value& value) {
        program_.constants_.push_back(value);
        program_.scalar_constants_.push_back(Scalar::of(value));
        return static_cast<std::uint32_t>(program_.constants_.size() - 1);
    }

    // The index of `name` in `list`, added at the end when new. The index map keeps this linear
    // in the number of names; its keys view the text being parsed, which outlives the parser.
    static std::uint32_t intern(std::vector<std::string>& list,
                                std::unordered_map<std::string_view, std::uint32_t>& indices,
                                std::string_view name) {
        // The size is stored only for a new name; a known one keeps its index. So a + b + a
        // numbers its variables 0, 1, 0.
        const auto [it, added] = indices.try_emplace(name, static_cast<std::uint32_t>(list.size()));
        if (added) list.emplace_back(name);
        return it->second;
    }
    // Variables and functions are numbered apart, since one index selects from the environment's
    // bindings and the other from its functions.
    std::uint32_t name_index(std::string_view name) { return intern(program_.names_, name_indices_, name); }
    std::uint32_t function_index(std::string_view name) {
        return intern(program_.functions_, function_indices_, name);
    }

    // Applies every stacked operator that binds at least as tightly as `precedence`.
    std::expected<void, Error> reduce_while(int precedence) {
        while (!operators_.empty() && operators_.back().kind != Entry::Open &&
               operators_.back().precedence >= precedence) {
            // A copy, because pop_back destroys the stacked entry that reduce still reads.
            const Entry entry = operators_.back();
            operators_.pop_back();
            if (auto r = reduce(entry); !r) return r;
        }
        return {};
    }

    // Emits the entry's instruction behind the code of its operands and merges their records into
    // one. The operands must already be complete; only an assignment can fail.
    std::expected<void, Error> reduce(const Entry& entry) {
        switch (entry.kind) {
            case Entry::Prefix: {
                Instruction instruction = entry.code == OpCode::Call ? Instruction{entry.code} : operator_instruction(entry);
                if (entry.code == OpCode::Call) {
                    instruction.index = entry.count;
                    instruction.builtin = entry.builtin;
                }
                emit(instruction);
                operands_.back().plain_name = false;
                return {};
            }
            case Entry::Binary: {
                emit(operator_instruction(entry));
                operands_.pop_back();
                operands_.back().plain_name = false;
                return {};
            }
            case Entry::Assign: {
                const Operand right = operands_.back();
                operands_.pop_back();
                Operand& left = operands_.back();
                (void)right;
                if (!left.plain_name) {
                    return fail("the left side of " + std::string(entry.text) + " must be a name");
                }
                // The name was emitted as a read before the operator was seen. Blanking that
                // instruction in place keeps the other indices valid, and the depth gives back the
                // value it no longer pushes. So x = 5 becomes Nothing, Constant, Assign and ends
                // at depth 1; max_stack_ keeps the 2 it reached, which is still an upper bound.
                program_.code_[left.start].op = OpCode::Nothing;
                --depth_;
                emit({OpCode::Assign, entry.assign_op, -1, left.name});
                left.plain_name = false;
                return {};
            }
            case Entry::Comma: {
                // Two commas separate three items. The record of the first item stays and stands
                // for the tuple.
                const std::uint32_t items = entry.count + 1;
                emit({OpCode::Tuple, 0, -1, items});
                operands_.resize(operands_.size() - (items - 1));
                operands_.back().plain_name = false;
                return {};
            }
            case Entry::Open:
                break;
        }
        return {};
    }

    Program& program_;
    std::unordered_map<std::string_view, std::uint32_t> name_indices_;
    std::unordered_map<std::string_view, std::uint32_t> function_indices_;
    std::vector<Entry> operators_;
    std::vector<Operand> operands_;
    std::size_t depth_ = 0;
};

std::expected<Program, Error> Program::parse(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(tokens.error());
    Program program;
    Parser parser(program);
    if (auto result = parser.run(*tokens); !result) return std::unexpected(result.error());
    // Has to come last: it reads the finished code, the constants and max_stack_.
    program.build_scalar_code();
    return program;
}

// True also for a name that is only assigned, as x in x = 5, because its index is added before the
// operator is read. Function names are kept in another list and do not count.
bool Program::uses_variable(std::string_view name) const {
    for (const auto& known : names_) {
        if (known == name) return true;
    }
    return false;
}

}  // namespace tessavane::core::formula
