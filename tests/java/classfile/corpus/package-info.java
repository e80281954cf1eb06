/** Test classes whose class files the class-file library reads and writes. */
@Deprecated
package corpus;
