/*
 * Turns the program's arguments into a CommandLineArguments value whose problem text is empty when
 * they make sense. The parser takes the command from the first argument, then walks the rest in
 * order, collecting paths and handing options to takeOption. The command has to be known before
 * its options, since a table says which command takes which. The first problem ends the walk, and
 * whatever was stored until then stays in the result.
 */
#include "CommandLineArguments.h"

#include "CommandLineTool.h"

#include <algorithm>

namespace
{
    using Command = CommandLineArguments::Command;

    // One row of the table that decides whether an option fits the command and needs a value;
    // storing the value is left to the branches in takeOption.
    struct OptionRule
    {
        const char* name;
        const char* valueName; ///< nullptr: a flag, which takes no value
        std::initializer_list<Command> commands;
    };

    // --help and --version are absent because they also work without a command. A new row needs a
    // branch in takeOption too, or the option would be accepted and have no effect.
    const OptionRule optionRules[] = {
        { "--json",      nullptr, { Command::scan } },
        { "--kind",      "KIND[,KIND...]", { Command::scan, Command::remove } },
        { "--keep-time", nullptr, { Command::remove, Command::restore } },
        { "--exif-only", nullptr, { Command::remove } },
        { "--journal",   "FILE", { Command::remove, Command::restore } },
        { "--camera-texts", "FILE", { Command::scan, Command::remove } },
        { "--list",      nullptr, { Command::restore } },
        { "--run",       "ID", { Command::restore } },
    };

    Command commandNamed (const juce::String& name)
    {
        // The match is exact, so "Scan" gives none and is reported as unknown.
        return name == "scan"    ? Command::scan
             : name == "remove"  ? Command::remove
             : name == "restore" ? Command::restore
                                 : Command::none;
    }

    juce::String shown (const juce::String& text)
    {
        return "'" + CommandLineTool::escapeForLine (text) + "'";
    }

    /** Takes the option in argument (and its value, from the next argument
        where it is not given after "="); the problem, if it is not one. */
    juce::String takeOption (CommandLineArguments& parsed, const juce::StringArray& arguments, int& i)
    {
        const auto& argument = arguments[i];
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const auto hasInlineValue = argument.containsChar ('=');

        if (name == "--help" || name == "-h" || name == "--version")
        {
            if (hasInlineValue)
                return "option " + shown (name) + " takes no value";

            (name == "--version" ? parsed.version : parsed.help) = true;
            return {};
        }

        const auto* rule = std::find_if (std::begin (optionRules), std::end (optionRules),
                                         [&name] (const OptionRule& r) { return name == r.name; });

        if (rule == std::end (optionRules))
            return "unknown option " + shown (name);

        if (std::find (rule->commands.begin(), rule->commands.end(), parsed.command) == rule->commands.end())
            return parsed.commandName + " has no option " + shown (name);

        if (rule->valueName == nullptr)
        {
            if (hasInlineValue)
                return "option " + shown (name) + " takes no value";

            if (name == "--json")           parsed.asJson = true;
            else if (name == "--keep-time") parsed.keepTime = true;
            else if (name == "--exif-only") parsed.exifOnly = true;
            else if (name == "--list")      parsed.listRuns = true;

            return {};
        }

        juce::String value;

        // Only the first "=" splits, so --journal=a=b names the file "a=b". Otherwise the next
        // argument is the value, even if it starts with a dash, and advancing the caller's i keeps
        // the loop from reading it again as a path or option.
        if (hasInlineValue)
            value = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < arguments.size())
            value = arguments[++i];

        // Catches --run as the last argument, --run= and an empty next argument alike.
        if (value.isEmpty())
            return "option " + shown (name) + " needs a value: " + rule->valueName;

        // A repeated --journal, --camera-texts or --run replaces the earlier value.
        if (name == "--kind")
        {
            if (! parsed.kinds.addKinds (value))
                return shown (value) + " is not a kind; --kind takes " + DescriptionKindFilter::namesOfKinds() + ", separated by commas";
        }
        else if (name == "--journal")
            parsed.journal = value;
        else if (name == "--camera-texts")
            parsed.cameraTexts = value;
        else if (name == "--run")
            parsed.run = value;

        return {};
    }

    // For example, "remove --journal log a -- -b" stores "log" as the journal and "a" and "-b" as
    // paths.
    juce::String problemOf (CommandLineArguments& parsed, const juce::StringArray& arguments)
    {
        // Asking for help or the version needs no command.
        if (arguments.isEmpty())
            return "no command given: scan, remove or restore";

        int i = 0;

        if (! arguments[0].startsWith ("-"))
        {
            parsed.commandName = arguments[0];
            parsed.command = commandNamed (arguments[0]);

            if (parsed.command == Command::none)
                return "unknown command " + shown (arguments[0]) + "; the commands are scan, remove and restore";

            ++i;
        }

        bool optionsEnded = false;

        for (; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];

            // A lone "-" is a path, and after "--" everything is, even a second "--".
            if (optionsEnded || ! argument.startsWith ("-") || argument == "-")
                parsed.paths.add (argument);
            else if (argument == "--")
                optionsEnded = true;
            else if (parsed.command == Command::none && ! (argument.startsWith ("--help") || argument == "-h" || argument.startsWith ("--version")))
                return "an option before the command: " + shown (argument) + "; the command (scan, remove or restore) comes first";
            else if (const auto problem = takeOption (parsed, arguments, i); problem.isNotEmpty())
                return problem;
        }

        // Has to come before the checks below, so that "--help" alone or "scan --help" without a
        // path passes. An option refused in the loop still counts: "scan --help --bogus" is a
        // problem.
        if (parsed.help || parsed.version)
            return {};

        if (parsed.command == Command::none)
            return "no command given: scan, remove or restore";

        // restore may go without a path, with or without --list.
        if (parsed.paths.isEmpty() && parsed.command != Command::restore)
            return parsed.commandName + " needs a PATH";

        if (parsed.listRuns && ! parsed.paths.isEmpty())
            return "--list takes no PATH";

        return {};
    }
}

CommandLineArguments CommandLineArguments::parse (const juce::StringArray& arguments)
{
    CommandLineArguments parsed;
    parsed.problem = problemOf (parsed, arguments);
    return parsed;
}
