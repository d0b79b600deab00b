// The one rule for the text of a failed page call: a rejection that is a text is shown as it
// is, else its `message` when that is a text that says something, else the caller's fallback.

/** Failure text of a page call: the text itself, else its `message`, else the fallback. */
export function failureText(reason: unknown, fallback: string): string {
  if (typeof reason === 'string') return reason;
  if (typeof reason === 'object' && reason !== null) {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return fallback;
}
