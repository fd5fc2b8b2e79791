// Answering one query of KorvexCmd live from the engine's resident index.
#pragma once

class IndexEngine;

// Runs a file-name search (content: a document search) of text over every drive of
// the running engine, as the result list does, with the engine's indexer and
// applier held while it runs, and prints the true matches one full path per line
// (content: each path followed by its indented snippet line). Notes and errors go to
// stderr. Returns the number of lines of results printed, or -1 when the text gives
// no search or the search could not run.
int answer_live_query(IndexEngine* engine, const wchar_t* text, bool content);
