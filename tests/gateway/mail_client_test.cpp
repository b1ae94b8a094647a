// Requests as mail clients shape them, end to end through the built gateway
// and the real quorimal: replies to a confirmation mail, forwards, HTML-only
// mail, commands in the Subject, signatures, footers, automatic replies and
// signed mail. Each checks the command lines quorimal was handed, the list
// files afterwards, and what the reply says of the lines it skipped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

// The confirmation number in the messages; a test puts the number really
// given out in its place.
constexpr const char* kNumberInMessages = "0660bd64";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), to), at += to.size();
  return text;
}

// The line a reply ends with when the gateway left lines of the mail out.
std::string skipped_note(int lines) {
  return lines == 1 ? "Skipped 1 line that is not a command; send HELP for the list of commands.\n"
                    : "Skipped " + std::to_string(lines) +
                          " lines that are not commands; send HELP for the list of commands.\n";
}

class MailClient : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    if (quorimal_binary().empty()) GTEST_SKIP() << "this build has no quorimal";
    // quorimal as the gateway runs it, but keeping a copy of the request
    // file, which the gateway removes once the run is over.
    use_fake_quorimal("cp FUNCTION.REQ ../seen.req\nexec '" + quorimal_binary() + "' \"$@\"");
  }

  void set_mode(const char* mode) {
    settings_.erase(std::remove_if(settings_.begin(), settings_.end(),
                                   [](const auto& setting) { return setting.first == "mode"; }),
                    settings_.end());
    if (mode != nullptr) settings_.emplace_back("mode", mode);
  }

  // The number in "(confirm NUMBER)" at the end of the reply's Subject, or
  // empty.
  std::string number_in_subject() const {
    const std::string mail = sent_mail();
    const std::size_t subject = mail.find("\nSubject: ");
    const std::size_t end = mail.find('\n', subject + 1);
    const std::string line = mail.substr(subject + 1, end - subject - 1);
    const std::size_t tag = line.rfind("(confirm ");
    if (tag == std::string::npos || line.back() != ')') return "";
    return line.substr(tag + 9, line.size() - tag - 10);
  }

  // Asks for a subscription to FANS as `address` in the mode set, and
  // returns the number the reply's Subject carries.
  std::string confirmation_number_for(const std::string& address) {
    const GatewayRun result = run(request_mail("subscribe fans\n"), address);
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string number = number_in_subject();
    EXPECT_TRUE(number.size() == 8 || number.size() == 16) << sent_mail();
    EXPECT_NE(sent_mail().find("\n  confirm " + number + "\n"), std::string::npos) << sent_mail();
    return number;
  }

  std::string client_message(const std::string& name) {
    return read_file(std::string(GATEWAY_MESSAGES) + "/mail_clients/" + name).value_or("");
  }
};

TEST_F(MailClient, RequestsAsMailClientsShapeThemDoWhatTheSubscriberMeant) {
  const struct {
    const char* file;
    const char* mode;        // the gateway's mode; nullptr: none
    const char* number_for;  // who asked for the number the message quotes; nullptr: none
    const char* fans_before;
    const char* other_before;
    // The command text quorimal is given (NUMBER: the number); nullptr:
    // the mail is not answered and quorimal does not run.
    const char* request;
    int skipped;  // lines the reply says were skipped as not being commands
    const char* fans_after;
    const char* other_after;
  } cases[] = {
      // Replies to a confirmation mail: the number is taken from the quote
      // or the message the client includes, and nothing else from either.
      {"thunderbird_reply.eml", "CONFIRM", "ann@example.org", "", "", "confirm NUMBER\n", 0,
       "ann@example.org\r\n", ""},
      {"gmail_reply.eml", "CONFIRM", "ann@example.org", "", "", "confirm NUMBER\n", 1,
       "ann@example.org\r\n", ""},
      {"outlook_reply.eml", "CONFIRM", "ann@example.org", "", "", "confirm NUMBER\n", 2,
       "ann@example.org\r\n", ""},
      {"apple_mail_reply.eml", "CONFIRM", "ann@example.org", "", "", "  confirm NUMBER\n", 1,
       "ann@example.org\r\n", ""},
      {"yahoo_reply.eml", "CONFIRM", "ann@example.org", "", "", "confirm NUMBER\n", 2,
       "ann@example.org\r\n", ""},
      {"roundcube_reply.eml", "CONFIRM", "ann@example.org", "", "",
       "subscribe other\nconfirm NUMBER\n", 0, "ann@example.org\r\n", ""},
      // Outlook's header block above the message it includes without quoting.
      {"outlook_reply_desktop.eml", "SECURE", "ann@example.org", "", "", "confirm NUMBER\n", 3,
       "ann@example.org\r\n", ""},
      {"outlook_html_only.eml", "SECURE", "ann@example.org", "", "", "confirm NUMBER\n", 2,
       "ann@example.org\r\n", ""},
      {"outlook_mac_reply.eml", "SECURE", "ann@example.org", "", "", "confirm NUMBER\n", 1,
       "ann@example.org\r\n", ""},
      {"outlook_reply_sv.eml", "SECURE", "ann@example.org", "", "", "confirm NUMBER\n", 1,
       "ann@example.org\r\n", ""},
      // A quoted number confirms the subscription it was given out for,
      // whoever sends it: here Bob's, from a thread Ann answers.
      {"old_thread_confirm.eml", "CONFIRM", "bob@example.org", "", "", "confirm NUMBER\n", 1,
       "bob@example.org\r\n", ""},
      // Forwarded mail and quoted commands are never carried out.
      {"quoted_subscribe_other.eml", nullptr, nullptr, "", "", "query\n", 0, "", ""},
      {"outlook_forward.eml", nullptr, nullptr, "ann@example.org\r\n", "", "query\n", 0,
       "ann@example.org\r\n", ""},
      {"apple_mail_forward.eml", nullptr, nullptr, "ann@example.org\r\n", "", "query\n", 0,
       "ann@example.org\r\n", ""},
      {"samsung_reply.eml", nullptr, nullptr, "ann@example.org\r\n", "", "Unsubscribe fans\n", 1,
       "", ""},
      {"mutt_inline_reply.eml", nullptr, nullptr, "", "ann@example.org\r\n", "unsubscribe other\n",
       1, "", ""},
      // Signatures and footers are prose, whatever their first word.
      {"outlook_disclaimer_footer.eml", nullptr, nullptr, "ann@example.org\r\n",
       "ann@example.org\r\n", "query\n", 7, "ann@example.org\r\n", "ann@example.org\r\n"},
      {"provider_footer.eml", nullptr, nullptr, "", "", "subscribe fans\n", 0,
       "ann@example.org\r\n", ""},
      {"html_only.eml", nullptr, nullptr, "", "", "subscribe fans\n", 2, "ann@example.org\r\n", ""},
      {"thunderbird_iso2022jp.eml", nullptr, nullptr, "", "", "subscribe fans\n", 2,
       "ann@example.org\r\n", ""},
      {"mutt_inline_pgp.eml", nullptr, nullptr, "", "", "subscribe fans\n", 0,
       "ann@example.org\r\n", ""},
      // The Subject is the command when the body holds none.
      {"subject_only.eml", nullptr, nullptr, "", "", "subscribe fans\n", 0, "ann@example.org\r\n",
       ""},
      {"gmail_subject_prose.eml", nullptr, nullptr, "", "", "subscribe fans\n", 4,
       "ann@example.org\r\n", ""},
      {"outlook_signature_only.eml", nullptr, nullptr, "", "", "Subscribe FANS\n", 3,
       "ann@example.org\r\n", ""},
      {"subject_reply_unsubscribe.eml", nullptr, nullptr, "ann@example.org\r\nbob@example.org\r\n",
       "", "unsubscribe FANS\n", 1, "bob@example.org\r\n", ""},
      {"yahoo_unsubscribe_signature.eml", nullptr, nullptr, "ann@example.org\r\n", "",
       "unsubscribe fans\n", 2, "", ""},
      // A Subject with more words than the command takes is no command.
      {"subject_encoded.eml", nullptr, nullptr, "", "", "", 1, "", ""},
      // Automatic replies to a confirmation mail confirm nothing.
      {"exchange_out_of_office.eml", "SECURE", "ann@example.org", "", "", nullptr, 0, "", ""},
      {"outlook_out_of_office_de.eml", "SECURE", "ann@example.org", "", "", nullptr, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(list_path("FANS.ML"), c.fans_before);
    write_file(list_path("OTHER.ML"), c.other_before);
    std::remove(list_path("quorimal.con").c_str());
    std::remove(list_path("GATEWAY.QTA").c_str());  // each case starts a new day of replies
    set_mode(c.mode);
    std::string message = client_message(c.file);
    ASSERT_FALSE(message.empty());
    std::string number;
    if (c.number_for != nullptr) {
      number = confirmation_number_for(c.number_for);
      ASSERT_FALSE(number.empty());
      ASSERT_NE(number, kNumberInMessages);
      message = replace_all(message, kNumberInMessages, number);
    }

    std::remove((root() + "/seen.req").c_str());
    std::remove((root() + "/sendmail.stdin").c_str());
    const GatewayRun result = run(message, "ann@example.org");
    ASSERT_EQ(result.status, 0) << result.errors;
    if (c.request == nullptr) {
      EXPECT_FALSE(read_file(root() + "/seen.req"));
      EXPECT_FALSE(read_file(root() + "/sendmail.stdin"));
    } else {
      EXPECT_EQ(read_file(root() + "/seen.req"),
                "Apparently-From: ann@example.org\n\n" + replace_all(c.request, "NUMBER", number));
      const std::string mail = sent_mail();
      if (c.skipped > 0) {
        EXPECT_TRUE(mail.ends_with("\n\n" + skipped_note(c.skipped))) << mail;
      } else {
        EXPECT_EQ(mail.find("Skipped "), std::string::npos) << mail;
      }
    }
    EXPECT_EQ(read_file(list_path("FANS.ML")), c.fans_after);
    EXPECT_EQ(read_file(list_path("OTHER.ML")), c.other_after);
  }
}
// A Subject that is not ASCII goes out encoded, so that every mail path
// carries it and every client shows it.
TEST_F(MailClient, ANonAsciiSubjectIsEncodedInTheReply) {
  write_file(list_path("FANS.ML"), "");
  const GatewayRun result = run(client_message("subject_encoded.eml"), "ann@example.org");
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string mail = sent_mail();
  const std::string head = mail.substr(0, mail.find("\n\n"));
  for (const char c : head) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << head;
  const std::size_t subject = head.find("\nSubject: Re: subscribe fans ");
  ASSERT_NE(subject, std::string::npos) << head;
  EXPECT_NE(head.find("=?", subject), std::string::npos) << head;
  EXPECT_NE(head.find("?=", subject), std::string::npos) << head;
}

TEST_F(MailClient, ListHeadersPointAtTheRequestAddress) {
  const std::string config = root() + "/headers.conf";
  write_file(config, "from = lists-request@example.org\n");
  const std::string out = root() + "/headers.out";
  const std::string command = "'" + gateway_binary() + "' --config='" + config +
                              "' --list-headers FANS > '" + out + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(out).value_or("");
  EXPECT_EQ(read_file(out),
            "List-Id: FANS <fans.example.org>\n"
            "List-Help: <mailto:lists-request@example.org?subject=help>\n"
            "List-Subscribe: <mailto:lists-request@example.org?subject=subscribe%20FANS>\n"
            "List-Unsubscribe: <mailto:lists-request@example.org?subject=unsubscribe%20FANS>\n");

  // What an unsubscribe button sends with them is carried out.
  write_file(list_path("FANS.ML"), "ann@example.org\r\n");
  const GatewayRun result =
      run("From: ann@example.org\nTo: lists-request@example.org\nSubject: unsubscribe FANS\n\n");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(read_file(list_path("FANS.ML")), "");

  const std::string bad = "'" + gateway_binary() + "' --config='" + config +
                          "' --list-headers 'FANS>' > '" + out + "' 2>&1";
  EXPECT_NE(std::system(bad.c_str()), 0);
  EXPECT_EQ(read_file(out).value_or("").find("List-"), std::string::npos);

  // Where the mail server delivers the command addresses, the buttons use
  // them: the command then acts whatever the client puts in the mail.
  write_file(config, "from = lists-request@example.org\naddress_commands = yes\n");
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(out).value_or("");
  EXPECT_EQ(read_file(out),
            "List-Id: FANS <fans.example.org>\n"
            "List-Help: <mailto:lists-request@example.org?subject=help>\n"
            "List-Subscribe: "
            "<mailto:lists-request+subscribe-FANS@example.org?subject=subscribe%20FANS>\n"
            "List-Unsubscribe: "
            "<mailto:lists-request+unsubscribe-FANS@example.org?subject=unsubscribe%20FANS>\n");
}

// The reply that completes a subscription gives out no number, so it names
// none in its Subject: a later "thanks" to it must not confirm again.
TEST_F(MailClient, TheReplyThatCompletesASubscriptionCarriesNoNumberInItsSubject) {
  write_file(list_path("FANS.ML"), "");
  set_mode("SECURE");
  const std::string number = confirmation_number_for("ann@example.org");
  ASSERT_FALSE(number.empty());
  const GatewayRun result =
      run("From: ann@example.org\nSubject: Re: my lists (confirm " + number + ")\n\nThanks!\n");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(read_file(list_path("FANS.ML")), "ann@example.org\r\n");
  EXPECT_NE(sent_mail().find("\nSubject: Re: my lists\n"), std::string::npos) << sent_mail();
}

// Mail to LOCAL+confirm-NUMBER, LOCAL+subscribe-LIST or LOCAL+unsubscribe-LIST
// carries out that command, whatever the body holds; the confirmation mail
// replies to its +confirm- address when the operator has the mail server
// deliver them (address_commands = yes).
TEST_F(MailClient, CommandsByAddressActWhateverTheBodyHolds) {
  write_file(list_path("FANS.ML"), "");
  set_mode("SECURE");
  settings_.emplace_back("address_commands", "yes");
  settings_.erase(settings_.begin());  // "from": replies come from the address without its command
  const std::string prose = "Hello,\nplease add me.\nunsubscribe fans\n";

  extra_env_ = {"RECIPIENT=lists-request+subscribe-fans@example.org"};
  ASSERT_EQ(run(request_mail(prose)).status, 0);
  EXPECT_EQ(read_file(root() + "/seen.req"),
            "Apparently-From: ann@example.org\n\nsubscribe fans\n");
  const std::string number = number_in_subject();
  ASSERT_FALSE(number.empty()) << sent_mail();
  const std::string mail = sent_mail();
  EXPECT_NE(mail.find("\nFrom: lists-request@example.org\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\nReply-To: lists-request+confirm-" + number + "@example.org\n"),
            std::string::npos)
      << mail;
  EXPECT_EQ(mail.find("Skipped "), std::string::npos) << mail;

  // Pressing Reply in any client, with any text, confirms.
  extra_env_ = {"RECIPIENT=Lists-Request+Confirm-" + number + "@example.org"};
  ASSERT_EQ(run(request_mail("Yes!\n\nunsubscribe fans\n", "Subject: Re: whatever\n")).status, 0);
  EXPECT_EQ(read_file(root() + "/seen.req"),
            "Apparently-From: ann@example.org\n\nconfirm " + number + "\n");
  EXPECT_EQ(read_file(list_path("FANS.ML")), "ann@example.org\r\n");
  EXPECT_EQ(sent_mail().find("\nReply-To:"), std::string::npos) << sent_mail();

  extra_env_ = {"RECIPIENT=lists-request+unsubscribe-FANS@example.org"};
  ASSERT_EQ(run(request_mail("subscribe fans\n")).status, 0);
  EXPECT_EQ(read_file(list_path("FANS.ML")), "");

  // An address whose command cannot be one is the plain request address.
  for (const char* recipient :
       {"lists-request+confirm-xyz@example.org", "lists-request+subscribe-@example.org",
        "lists-request+join-fans@example.org"}) {
    SCOPED_TRACE(recipient);
    extra_env_ = {std::string("RECIPIENT=") + recipient};
    ASSERT_EQ(run(request_mail("query\n")).status, 0);
    EXPECT_EQ(read_file(root() + "/seen.req"), "Apparently-From: ann@example.org\n\nquery\n");
  }
}

}  // namespace
}  // namespace gateway_test
