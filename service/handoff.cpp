#include "service/handoff.h"

#include <string>

#include "service/pending_file.h"
#include "service/log.h"
#include "service/shell.h"
#include "service/text.h"

namespace ostrel {

namespace {

std::u16string Quoted(std::u16string_view text) {
  std::u16string quoted;
  quoted.reserve(text.size() + 2);
  quoted += u'"';
  quoted += text;
  quoted += u'"';
  return quoted;
}

}  // namespace

void HandOffResults(const JobContext& job, JobState& state) {
  const JobSettings& settings = job.settings;
  if (!settings.load_extapp) return;

  // A multipage job hands on the joined file alone.
  if (state.tiffFamily && settings.multipage) {
    state.resultList = Quoted(job.args.basePath + u"." + state.currentExt);
  }

  // No application configured: the shell opens the results themselves.
  if (settings.extapp.size() < 2) {
    if (job.shell) job.shell->OpenDocuments(state.resultList);
    if (settings.is_log_file) LogRecord(settings.log_file, {u"ShellExecute = ", state.resultList, u"\r\n"});
    return;
  }

  // Every text is sized to what it holds; a long base path is neither cut
  // nor written past.
  const std::u16string program = Quoted(settings.extapp);
  std::u16string parameters;
  if (settings.extapp_param.size() >= 2) parameters = Quoted(settings.extapp_param) + u" ";

  if (settings.extapp_param_file) {
    const std::u16string parameterFile = job.args.basePath + u"_print_txt_" + DecimalText(settings.current_jobid);
    // The file is whole under its name or not there; one that cannot be
    // written does not stop the start: the application is told the name all
    // the same.
    OutputFiles& files = job.files ? *job.files : SystemOutputFiles();
    PublishWholeFile(files, parameterFile, Utf16LeBytes(state.resultList));
    const std::u16string quotedFile = Quoted(parameterFile);
    parameters += quotedFile;
    if (job.shell) job.shell->StartProgram(program, parameters);
    if (settings.is_log_file) {
      LogRecord(settings.log_file, {u"ShellExecute = ", program, u"\r\n", u"arguments extapp_param_file = ",
                                    quotedFile, u"\r\n"});
    }
    return;
  }

  parameters += state.resultList;
  if (job.shell) job.shell->StartProgram(program, parameters);
  if (settings.is_log_file) {
    LogRecord(settings.log_file, {u"ShellExecute = ", program, u"\r\n", u"arguments = ", parameters, u"\r\n"});
  }
}

}  // namespace ostrel
