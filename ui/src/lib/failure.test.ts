import { describe, expect, it } from 'vitest';
import { failureText } from './failure';

describe('failureText', () => {
  it.each([
    ['not authenticated', 'not authenticated'],
    ['', ''],
    [new Error('boom'), 'boom'],
    [{ message: 'from object' }, 'from object'],
    [{ message: '' }, 'Authorisation failed'],
    [{ message: 42 }, 'Authorisation failed'],
    [42, 'Authorisation failed'],
    [null, 'Authorisation failed'],
    [undefined, 'Authorisation failed'],
  ])('a failure %j reads %j', (reason, text) => expect(failureText(reason, 'Authorisation failed')).toBe(text));
});
