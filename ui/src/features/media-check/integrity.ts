// The mark of one checked local file.
export type IntegrityState = 'unchecked' | 'checking' | 'ok' | 'bad';
